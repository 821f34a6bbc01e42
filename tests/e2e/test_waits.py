"""The tests' waits: a page being replaced is "not yet", anything else is an
answer. No program is needed: the predicates play the driver's answers."""
import pytest
from selenium.common.exceptions import (JavascriptException, NoSuchFrameException,
                                        StaleElementReferenceException)

from desktop import wait_until

UNLOADED = "Callback was not called before the unload event"


def answers(*steps):
    """A predicate that gives each step in turn (raising the exceptions), then the last forever."""
    it = iter(steps)
    last = [None]

    def predicate():
        last[0] = next(it, last[0])
        if isinstance(last[0], Exception):
            raise last[0]
        return last[0]
    return predicate


def test_a_page_in_transition_is_not_yet():
    predicate = answers(NoSuchFrameException(UNLOADED), StaleElementReferenceException("old"), 0, "done")
    assert wait_until(predicate, timeout=30, what="the new document") == "done"


def test_a_deadline_during_the_transition_reports_the_last_error():
    with pytest.raises(AssertionError) as failed:
        wait_until(answers(NoSuchFrameException(UNLOADED)), timeout=0.2, what="the new document")
    assert str(failed.value) == (
        f"timed out waiting for the new document (last error: NoSuchFrameException: {UNLOADED})")
    assert isinstance(failed.value.__cause__, NoSuchFrameException)


def test_other_errors_end_the_wait_at_once():
    with pytest.raises(JavascriptException):
        wait_until(answers(JavascriptException("SyntaxError")), timeout=30)
