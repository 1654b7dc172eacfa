"""Validate a receipt offline, as anyone holding only its bytes can, and print its report.

Validation replays every record under the receipt's own rules, re-derives every verdict, the taint
that retractions cause and the standing of selections, and evaluates the profiles the receipt
declares (and those asked for here).

    python examples/check_receipt.py RECEIPT
"""

from __future__ import annotations

import json
import pathlib
import sys

import quillmar

PROFILES = ["quillmar-core-v1", "quillmar-core-signed-v1", "delivery-receipt-v1"]


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    data = pathlib.Path(argv[1]).read_bytes()
    report = quillmar.validate(data, require_profile=PROFILES)
    print(report)
    print()
    print(f"status {report.status}: {report.record_count} records, head {report.head_hash[:12]}, "
          f"{len(report.retracted)} retracted, {len(report.tainted)} tainted")
    for profile in report.profiles:
        print(f"  profile {profile['id']}: {profile['status']}")

    # The receipt answers lineage questions too: what was chosen for the objective, and on what.
    receipt = quillmar.read(data)
    first_request = next(r for r in receipt.records if r.kind == "Request")
    objective = str(json.loads(first_request.payload_json)["objective"])
    for entry in receipt.selected(objective)["selections"]:
        selection = entry["selection"]
        chosen = ", ".join(node["id"][:12] for node in entry["chosen"])
        outcomes = ", ".join(f"{e['criterion']} {e['outcome']}" for e in entry["evidence"])
        state = "sound" if selection["standing"] == "sound" and not selection["tainted"] else "unsound/tainted"
        print(f"  selection {selection['id'][:12]} chose {chosen} on [{outcomes}]: {state}")
    return 0 if report.status != "invalid" else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
