#!/usr/bin/env bash
# run-pytest.sh PYTHON TESTS: the module's tests under PYTHON's pytest, or
# skipped (77) where that interpreter has no pytest.
set -euo pipefail
python=$1 tests=$2
"$python" -c 'import pytest' 2>/dev/null ||
  { echo "pytest not found for $python (Debian: python3-pytest)"; exit 77; }
exec "$python" -m pytest -q -p no:cacheprovider "$tests"
