"""What the tests' child processes that receive Ctrl-C need."""

import signal


def default_sigint() -> None:
    """Runs in a child before it starts (Popen's preexec_fn): SIGINT gets its
    default disposition, for which Python installs the handler that raises
    KeyboardInterrupt. Python leaves an ignored SIGINT ignored, and a test
    run started as a background job without job control inherits it so:
    the child would never see the signal the test sends."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
