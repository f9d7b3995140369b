"""zelq: a governance layer between an application and a large language model.

``guard`` is the package's shared ``GovernanceCoordinator``, used by every
``zelq.integrations.langchain.ProtectChain``. It holds, with the default time limit
(50 ms per stage) and audit mode off:

- the input guard ``zelq.modules.heuristic.HeuristicGuard()`` with its default rules
  and refusal message (``guard.input_guard``), and
- the output shield ``zelq.modules.shield.OutputShield()`` redacting every built-in
  entity type (``guard.output_shield``).

Its scans run on ``zelq.core.pool.WorkerPool()`` (``guard._executor``). The semantic
guard ``IntentSieve`` is not registered. For other settings, build a
coordinator of your own::

    from zelq import GovernanceCoordinator
    from zelq.modules.heuristic import HeuristicGuard
    from zelq.modules.shield import OutputShield

    mine = GovernanceCoordinator(timeout_ms=20, audit_mode=True)
    mine.register_input_guard(HeuristicGuard(deny_phrases=["internal codename"]))
    mine.register_output_shield(OutputShield(entities=["EMAIL", "CREDIT_CARD"]))
"""

from zelq.core.coordinator import GovernanceCoordinator
from zelq.core.pool import WorkerPool
from zelq.errors import Refused
from zelq.modules.heuristic import HeuristicGuard
from zelq.modules.shield import OutputShield

__all__ = ["GovernanceCoordinator", "Refused", "guard"]

guard = GovernanceCoordinator()
# zelq's own pool: a hung scan never holds up exit nor starves the other stages.
guard._executor = WorkerPool()
guard.register_input_guard(HeuristicGuard())
_shield = OutputShield()
guard.register_output_shield(_shield)

# The audit sink screens event details with a default output shield. Building one costs
# over 100 ms; done lazily, that fell inside the first screening that wrote an event (an
# oversize prompt), which then timed out and passed. The sink shares the guard's default
# shield, built above (shields are safe to share between threads); registering another
# shield on the guard later does not change the sink's.
from zelq.utils import logger as _logger

_logger.use_redactor(_shield)
del _shield
