"""``python -m zelq``: the same command as the ``zelq`` console script."""

import sys

from zelq.cli import main

if __name__ == "__main__":
    sys.exit(main())
