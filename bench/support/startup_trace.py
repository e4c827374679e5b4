"""Reading the shell's start-up trace (LUMOVANE_STARTUP_TRACE) from a bench."""
import json


def phase_time(trace, pid, phase):
    """The Unix time in microseconds at which the process `pid` recorded
    `phase`, or None while it has not (or the trace is not there yet)."""
    try:
        with open(trace) as f:
            for line in f:
                record = json.loads(line)
                if record["startup_id"].startswith(f"{pid}-") and record["phase"] == phase:
                    return record["unix_us"]
    except (OSError, ValueError):
        return None
    return None
