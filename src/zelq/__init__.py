"""zelq: a governance layer between an application and a large language model.

``guard`` is the package's shared ``GovernanceCoordinator``, used by every
``zelq.integrations.langchain.ProtectChain``.
"""

from zelq.core.coordinator import GovernanceCoordinator

__all__ = ["GovernanceCoordinator", "guard"]

guard = GovernanceCoordinator()
