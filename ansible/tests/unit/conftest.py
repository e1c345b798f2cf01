# The modules import their shared code as the collection's own
# (ansible_collections.rirud_uvariza.fleet...): a temporary collections tree that points at this
# folder makes that import work without installing the collection.
import os
import sys
import tempfile

_COLLECTION = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
_TREE = tempfile.mkdtemp(prefix="rirud-fleet-tests-")
os.makedirs(os.path.join(_TREE, "ansible_collections", "rirud_uvariza"))
os.symlink(_COLLECTION, os.path.join(_TREE, "ansible_collections", "rirud_uvariza", "fleet"))
sys.path.insert(0, _TREE)


def pytest_unconfigure(config):
    os.unlink(os.path.join(_TREE, "ansible_collections", "rirud_uvariza", "fleet"))
    os.removedirs(os.path.join(_TREE, "ansible_collections", "rirud_uvariza"))
