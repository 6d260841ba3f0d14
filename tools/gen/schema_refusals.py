"""What the generators' test runners share: checking that schemas are refused
with the expected error text."""

import zevrat_gen


def refusal_failures(label, checks):
    """The failures among `checks`, each (name, load, text, expected): `load(text)`
    must raise a SchemaError whose text is `expected`."""
    failures = []
    for name, load, text, expected in checks:
        try:
            load(text)
            failures.append(f"{label} '{name}': accepted, expected `{expected}`")
        except zevrat_gen.SchemaError as e:
            if str(e) != expected:
                failures.append(f"{label} '{name}': got `{e}`, expected `{expected}`")
    return failures
