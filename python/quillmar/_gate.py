"""Writer.run and Writer.tool: a run of an agent as the current request of a context, and tools
that record their Action before they run and their Result after."""

from __future__ import annotations

import contextvars
import functools
import inspect
import threading
from collections.abc import Callable
from types import TracebackType
from typing import Any

from quillmar import Commit, RecordRejected, Writer
from quillmar._canon import canonical_json

_current: contextvars.ContextVar[Run | None] = contextvars.ContextVar("quillmar_current_run", default=None)

# The runs open on each Writer (by id: a Writer cannot be weakly referenced, and an open run holds
# its Writer, so the id is not reused while the entry exists). A thread started without the
# context of the run finds the run here when it is the only one.
_open_lock = threading.Lock()
_open: dict[int, list[Run]] = {}


def _rejected(what: str, commit: Commit) -> RecordRejected:
    error = RecordRejected(f"{what} rejected ({commit.reason or ''})")
    error.commit = commit
    return error


class Run:
    """One run of an agent: the Request it serves, current while its block runs."""

    def __init__(self, writer: Writer, user: str, objective: str) -> None:
        if not isinstance(user, str) or not isinstance(objective, str):
            raise TypeError("user and objective must be str")
        self.writer = writer
        self.user = user
        self.objective = objective
        self.commit: Commit | None = None
        self._token: contextvars.Token[Run | None] | None = None

    @property
    def id(self) -> str:
        if self.commit is None:
            raise RuntimeError("the run's request is recorded when its block is entered")
        return self.commit.id

    def respond(self, author: str, content: str, *, closes_request: bool = True) -> Commit:
        """Record a Response to the run's request (closing it unless told otherwise)."""
        return self.writer.response(author, self.id, content, closes_request=closes_request)

    def __enter__(self) -> Run:
        if self.commit is not None:
            raise RuntimeError("a run is entered once")
        commit = self.writer.request(self.user, self.objective)
        self.commit = commit
        if not commit.accepted:
            raise _rejected("request", commit)
        self._token = _current.set(self)
        with _open_lock:
            _open.setdefault(id(self.writer), []).append(self)
        return self

    def __exit__(
        self, kind: type[BaseException] | None, value: BaseException | None, tb: TracebackType | None
    ) -> None:
        with _open_lock:
            runs = _open.get(id(self.writer), [])
            if self in runs:
                runs.remove(self)
            if not runs:
                _open.pop(id(self.writer), None)
        if self._token is not None:
            try:
                _current.reset(self._token)
            except ValueError:  # left from another context than the one it was entered in
                pass
            self._token = None

    async def __aenter__(self) -> Run:
        return self.__enter__()

    async def __aexit__(
        self, kind: type[BaseException] | None, value: BaseException | None, tb: TracebackType | None
    ) -> None:
        self.__exit__(kind, value, tb)

    def __repr__(self) -> str:
        return f"Run(id={self.commit.id if self.commit else None!r}, objective={self.objective!r})"


def run(writer: Writer, user: str, objective: str) -> Run:
    return Run(writer, user, objective)


def current_run(writer: Writer) -> Run:
    """The run of `writer` current in this context, or the only one open on it."""
    here = _current.get()
    if here is not None and here.writer is writer:
        return here
    with _open_lock:
        runs = list(_open.get(id(writer), []))
    if len(runs) == 1:
        return runs[0]
    if not runs:
        raise RuntimeError("a tool is called inside `with writer.run(user, objective):`; no run is open")
    raise RuntimeError(f"{len(runs)} runs are open on this Writer and none is current in this context")


def output_text(value: Any) -> str:
    """A tool's return value as a Result's output: a str as it is, another JSON value as its
    canonical JSON text, anything else as its repr."""
    if isinstance(value, str):
        return value
    try:
        return canonical_json(value)
    except (TypeError, ValueError, OverflowError):
        return repr(value)


def tool(
    writer: Writer, action_class: str, *, actor: str, executor: str | None = None
) -> Callable[[Callable[..., Any]], Callable[..., Any]]:
    if not isinstance(action_class, str) or not isinstance(actor, str):
        raise TypeError("action_class and actor must be str")
    if executor is not None and not isinstance(executor, str):
        raise TypeError("executor must be str or None")

    def decorate(function: Callable[..., Any]) -> Callable[..., Any]:
        signature = inspect.signature(function)

        def params_of(args: tuple[Any, ...], kwargs: dict[str, Any]) -> dict[str, Any]:
            bound = signature.bind(*args, **kwargs)
            bound.apply_defaults()
            return dict(bound.arguments)

        if inspect.iscoroutinefunction(function):

            @functools.wraps(function)
            async def gated_async(*args: Any, **kwargs: Any) -> Any:
                request = current_run(writer).id
                call = writer.tool_call(actor, request, action_class, params_of(args, kwargs), executor=executor)
                async with call:
                    value = await function(*args, **kwargs)
                    call.output = output_text(value)
                return value

            return gated_async

        @functools.wraps(function)
        def gated(*args: Any, **kwargs: Any) -> Any:
            request = current_run(writer).id
            call = writer.tool_call(actor, request, action_class, params_of(args, kwargs), executor=executor)
            with call:
                value = function(*args, **kwargs)
                call.output = output_text(value)
            return value

        return gated

    return decorate
