"""Canonical JSON text of Python values, as the log writes it: object members ordered by the UTF-16
code units of their names, strings with the fewest escapes, numbers in ECMAScript's shortest form,
and no number that would be written as an integer beyond the I-JSON range (2**53 - 1), which the
log refuses. The integrations use it for the outputs they record as text
(a Result's output is a string, so structured values are written out here) and for the digests
they record in place of content."""

from __future__ import annotations

import hashlib
import math
import re
from typing import Any

_MAX_DEPTH = 64
MAX_SAFE_INTEGER = 2**53 - 1
_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}


_NEEDS_ESCAPE = re.compile(r'[\x00-\x1f"\\]')


def _escape(match: re.Match[str]) -> str:
    ch = match.group()
    return _ESCAPES.get(ch) or f"\\u{ord(ch):04x}"


def _string(s: str) -> str:
    return '"' + _NEEDS_ESCAPE.sub(_escape, s) + '"'


def _float(x: float) -> str:
    if math.isnan(x) or math.isinf(x):
        raise ValueError("a JSON value cannot be NaN or infinite")
    if x == 0:
        return "0"
    text = repr(abs(x))  # the shortest digits that read back as x
    sign = "-" if x < 0 else ""
    mantissa, _, exp = text.partition("e")
    whole, _, fraction = mantissa.partition(".")
    digits = (whole + fraction).lstrip("0")
    # x = 0.digits * 10**n
    n = len(whole) + (int(exp) if exp else 0) - (len(whole + fraction) - len((whole + fraction).lstrip("0")))
    digits = digits.rstrip("0")
    k = len(digits)
    if k <= n <= 21:
        if abs(x) > MAX_SAFE_INTEGER:
            raise ValueError(f"{x!r} would be written as an integer beyond the I-JSON range")
        body = digits + "0" * (n - k)
    elif 0 < n <= 21:
        body = digits[:n] + "." + digits[n:]
    elif -6 < n <= 0:
        body = "0." + "0" * (-n) + digits
    else:
        e = n - 1
        body = digits[0] + ("." + digits[1:] if k > 1 else "") + "e" + ("+" if e >= 0 else "-") + str(abs(e))
    return sign + body


def _write(value: Any, out: list[str], depth: int) -> None:
    if value is None:
        out.append("null")
    elif value is True:
        out.append("true")
    elif value is False:
        out.append("false")
    elif isinstance(value, int):
        if not -MAX_SAFE_INTEGER <= value <= MAX_SAFE_INTEGER:
            raise ValueError(f"{value} is an integer beyond the I-JSON range")
        out.append(str(int(value)))
    elif isinstance(value, float):
        out.append(_float(value))
    elif isinstance(value, str):
        out.append(_string(value))
    elif isinstance(value, (list, tuple, dict)):
        if depth >= _MAX_DEPTH:
            raise ValueError(f"a JSON value nests deeper than {_MAX_DEPTH} levels")
        if isinstance(value, dict):
            for key in value:
                if not isinstance(key, str):
                    raise TypeError(f"JSON object keys must be str, not {type(key).__name__}")
            out.append("{")
            for i, key in enumerate(sorted(value, key=lambda k: k.encode("utf-16-be", "surrogatepass"))):
                if i:
                    out.append(",")
                out.append(_string(key))
                out.append(":")
                _write(value[key], out, depth + 1)
            out.append("}")
        else:
            out.append("[")
            for i, item in enumerate(value):
                if i:
                    out.append(",")
                _write(item, out, depth + 1)
            out.append("]")
    else:
        raise TypeError(f"not a JSON value: {type(value).__name__}")


def canonical_json(value: Any) -> str:
    """The canonical JSON text of `value` (None, bool, int, finite float, str, and lists, tuples
    and dicts with str keys of them). Other values raise TypeError; numbers that would be written
    as integers beyond 2**53 - 1, NaN, infinities, strings that are not valid Unicode and nesting
    deeper than 64 levels raise ValueError."""
    out: list[str] = []
    _write(value, out, 0)
    text = "".join(out)
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError("a JSON string holds a lone surrogate") from error
    return text


def digest(value: Any) -> str:
    """"sha256:" and the 64 lowercase hex digits of the SHA-256 of `value`'s canonical bytes (a str
    is a JSON string, so its digest is that of its quoted canonical form)."""
    return "sha256:" + hashlib.sha256(canonical_json(value).encode("utf-8")).hexdigest()
