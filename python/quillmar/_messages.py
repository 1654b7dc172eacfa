"""Reading the messages of model calls, whatever their shape: the GenAI conventions' messages with
parts, the Chat Completions and Responses items, plain text, structured or as JSON text."""

from __future__ import annotations

import json
from collections.abc import Mapping, Sequence
from typing import Any


def first_attribute(attributes: Mapping[str, Any], keys: Sequence[str]) -> Any:
    for key in keys:
        if key in attributes:
            return attributes[key]
    return None


_TEXT_PARTS = ("text", "input_text", "output_text", None)


def _texts(parts: Any) -> list[str]:
    """The text of message parts, whatever their shape: a str, {"type": "text", "content"} parts,
    {"text"} parts, or a list of those."""
    if isinstance(parts, str):
        return [parts]
    if isinstance(parts, Mapping):
        for key in ("content", "text"):
            if isinstance(parts.get(key), str) and parts.get("type", "text") in _TEXT_PARTS:
                return [parts[key]]
        if "parts" in parts:
            return _texts(parts["parts"])
        if "message" in parts:
            return _texts(parts["message"])
        if isinstance(parts.get("content"), (list, Mapping)):
            return _texts(parts["content"])
        return []
    if isinstance(parts, (list, tuple)):
        out: list[str] = []
        for part in parts:
            out.extend(_texts(part))
        return out
    return []


def _messages(value: Any) -> list[Any] | None:
    value = parsed(value)
    if isinstance(value, Mapping):
        return [value]
    if isinstance(value, (list, tuple)):
        return list(value)
    return None


def parsed(value: Any) -> Any:
    if isinstance(value, str):
        text = value.strip()
        if text[:1] in ("{", "["):
            try:
                return json.loads(text)
            except ValueError:
                return value
    return value


def message_text(value: Any, role: str | None) -> str | None:
    """The text of the last message of `role` (any role when None) in a messages value, or the
    value itself when it is plain text."""
    messages = _messages(value)
    if messages is None:
        return value if isinstance(value, str) else None
    chosen = [m for m in messages if role is None or not isinstance(m, Mapping) or m.get("role") in (role, None)]
    for message in reversed(chosen):
        texts = _texts(message)
        if texts:
            return "\n".join(texts)
    return None
