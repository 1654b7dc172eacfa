"""Random sequences of Writer calls, of the evolution kinds and of an agent run's kinds: whatever the
calls, the log's exported receipt validates, every commit's outcome is the verdict its receipt
records, a refused call writes nothing, and the log reopens to the same head."""

import gc
import json
import tempfile

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

import quillmar
from writer_support import RULES, empty_run_ids, fast_tmp_root, random_run_step, random_step, verdicts_by_subject


class WriterCalls(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.tmp = tempfile.TemporaryDirectory(dir=fast_tmp_root())
        self.log_dir = f"{self.tmp.name}/log"
        self.writer = quillmar.Writer(self.log_dir, RULES)
        self.ids = empty_run_ids()
        self.outcomes = {}  # subject id -> (accepted, reason) as the Commit said

    @initialize(mode=st.sampled_from(["Auto", "Ask"]))
    def a_request_to_act_for(self, mode):
        # Random calls seldom line up a request, a capability and an action; this gives them a start.
        request = self.writer.request("user", "run the tools")
        capability = self.writer.capability("user", "agent", "deploy", mode=mode)
        for kind, commit in (("Request", request), ("Capability", capability)):
            assert commit.accepted
            self.ids[kind].append(commit.id)
            self.outcomes[commit.id] = (True, None)

    @rule(data=st.data(), run=st.booleans())
    def record(self, data, run):
        before = len(self.writer)
        step = random_run_step if run else random_step
        kind, outcome = step(self.writer, data.draw, self.ids)
        if isinstance(outcome, ValueError):
            assert len(self.writer) == before, kind
            return
        assert len(self.writer) == before + 2
        assert outcome.result == ("accept" if outcome.accepted else "reject")
        assert (outcome.reason is None) == outcome.accepted
        self.outcomes[outcome.id] = (outcome.accepted, outcome.reason)

    @precondition(lambda self: self.outcomes)
    @rule()
    def reopen(self):
        head, count = self.writer.head, len(self.writer)
        self.writer = None
        gc.collect()
        self.writer = quillmar.Writer(self.log_dir, RULES)
        assert (self.writer.head, len(self.writer)) == (head, count)

    @invariant()
    def head_is_the_last_record(self):
        records = self.writer.records
        assert self.writer.head == (records[-1].id if records else "0" * 64)

    def teardown(self):
        try:
            receipt = self.writer.receipt()
            assert verdicts_by_subject(json.loads(receipt)) == self.outcomes
            report = quillmar.validate(receipt)
            assert report.status in ("clean", "tainted"), str(report)
            assert report.record_count == len(self.writer)
        finally:
            self.writer = None
            gc.collect()
            self.tmp.cleanup()


WriterCalls.TestCase.settings = settings(max_examples=15, stateful_step_count=15, deadline=None,
                                         suppress_health_check=[HealthCheck.too_slow])
test_writer_calls = WriterCalls.TestCase
