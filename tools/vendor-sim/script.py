"""Scripted answers: STATE/script.json, a list of rules consumed in order."""

import threading

from state import read_json, write_json_atomic

# A rule with any of these members replaces the service's answer; without them
# it only changes how the normal answer is delivered.
REPLACING = ("status", "body", "body_base64", "body_size")


class ScriptRules:
    def __init__(self, path: str):
        self._path = path
        self._lock = threading.Lock()

    def take(self, method: str, path: str):
        """The first rule that matches, with one use consumed, or None.

        The file is re-read for every request and written back after each use, so a
        test sees what is left and may replace the list at any time.
        """
        with self._lock:
            rules = read_json(self._path, [])
            for index, rule in enumerate(rules):
                if not _matches(rule, method, path):
                    continue
                times = rule.get("times", 1)
                if times != -1:
                    if times <= 1:
                        del rules[index]
                    else:
                        rule["times"] = times - 1
                    write_json_atomic(self._path, rules)
                return rule
            return None


def _matches(rule: dict, method: str, path: str) -> bool:
    if rule.get("times", 1) == 0:
        return False
    wanted = rule.get("method")
    if wanted is not None and wanted.upper() != method:
        return False
    return path.startswith(rule.get("path_prefix", "/"))


def replaces(rule) -> bool:
    return rule is not None and any(member in rule for member in REPLACING)
