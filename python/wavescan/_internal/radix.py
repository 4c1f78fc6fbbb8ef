"""Values written in the radix an engineer reads them in: decimal as the
module gives them, hexadecimal or binary padded to the declared width."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Literal, TypeAlias

import wavescan

# A union of one-value literals: mypy.stubtest finds no union at run time in a several-value Literal.
Radix: TypeAlias = Literal["dec"] | Literal["hex"] | Literal["bin"]

RADIXES: tuple[Radix, ...] = ("dec", "hex", "bin")

Kind: TypeAlias = Literal["logic"] | Literal["real"] | Literal["string"]

# Variable types whose changes are reals or strings rather than logic values.
VALUE_KINDS: dict[str, Kind] = {
    "real": "real",
    "realtime": "real",
    "shortreal": "real",
    "real_parameter": "real",
    "string": "string",
}


@dataclass(frozen=True)
class Declaration:
    """How a signal is declared: what its values are, and its width in bits."""

    kind: Kind
    width: int


def declarations(path: str | os.PathLike[str]) -> dict[str, Declaration]:
    """Returns the declaration of each signal of a dump by full name, as
    signal_info reads it from the header."""
    return {
        info["name"]: Declaration(VALUE_KINDS.get(info["type"], "logic"), info["width"])
        for info in wavescan.signal_info(path)
    }

# The states a logic value's digits may take, as the module writes them.
LOGIC_DIGITS = frozenset("01xzuwlh-")
UNKNOWN_FILL = frozenset("xz")


def extend(digits: str, width: int) -> str:
    """Returns logic digits extended on the left to width as IEEE 1364
    extends a vector written with fewer digits: with x before x, z before z,
    and 0 before anything else."""
    if len(digits) >= width:
        return digits
    fill = digits[0] if digits and digits[0] in UNKNOWN_FILL else "0"
    return fill * (width - len(digits)) + digits


def nibble(bits: str) -> str:
    """Returns the hexadecimal digit of four logic digits: x when any is
    unknown but z, z when none is x but one is z."""
    if set(bits) <= {"0", "1"}:
        return format(int(bits, 2), "x")
    if set(bits) <= {"0", "1", "z"}:
        return "z"
    return "x"


def logic_in_radix(digits: str, radix: Radix, width: int) -> str:
    """Returns logic digits that hold x or z (or another unknown state) in
    binary digit by digit, or in hexadecimal nibble by nibble."""
    bits = extend(digits, width)
    if radix == "bin":
        return bits
    bits = "0" * (-len(bits) % 4) + bits
    return "".join(nibble(bits[i : i + 4]) for i in range(0, len(bits), 4))


def number_in_radix(number: int, radix: Radix, width: int) -> str:
    """Returns a whole number in binary or hexadecimal, padded with zeros to width bits."""
    if radix == "bin":
        return format(number, "b").zfill(width)
    return format(number, "x").zfill((width + 3) // 4)


def in_radix(value: str, radix: Radix, declaration: Declaration | None = None) -> str:
    """Returns a value's text in radix. Logic values (a number, or digits
    holding x or z) are written in binary or hexadecimal, padded to the
    declared width; reals, strings and dec leave the text as it is. Without
    a declaration, a text of decimal digits is taken as a number and one of
    logic digits as a vector."""
    if radix == "dec" or not value:
        return value
    if declaration is not None and declaration.kind != "logic":
        return value
    width = declaration.width if declaration is not None else 0
    if value.isascii() and value.isdigit():
        return number_in_radix(int(value), radix, width)
    lower = value.lower()
    if set(lower) <= LOGIC_DIGITS:
        return logic_in_radix(lower, radix, max(width, len(lower)))
    return value


class ValueWriter:
    """Writes the values of one dump's signals in a radix, reading the
    dump's declarations the first time a value needs them."""

    def __init__(self, path: str | os.PathLike[str] | None, radix: Radix) -> None:
        self.path = path
        self.radix = radix
        self.declared: dict[str, Declaration] | None = None

    def __call__(self, signal: str, value: str) -> str:
        """Returns the value of signal in the radix."""
        if self.radix == "dec":
            return value
        if self.declared is None:
            self.declared = declarations(self.path) if self.path is not None else {}
        return in_radix(value, self.radix, self.declared.get(signal))
