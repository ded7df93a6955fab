import pytest


@pytest.fixture
def board_root(tmp_path, monkeypatch):
    """A board root holding the provisioning file the tools read by default."""
    root = tmp_path / "board"
    (root / "misc").mkdir(parents=True)
    monkeypatch.setenv("RK_BOARD_ROOT", str(root))
    return root
