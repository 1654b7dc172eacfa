// What a record says, in words a person reads at a glance: the objective of a Request, the key and
// description of a Requirement, the basis and note of a Candidate, the criterion and outcome of an
// Evaluation, the objective, choice and rationale of a Selection, and the gist of every run kind.
// Whole texts, never cut: a picture cuts them to its own room.
#pragma once

#include <optional>
#include <string>

#include "core/model/payload.h"

namespace quillmar::cli::lineage {

// The payload as the record's schema reads it, canonical or not; nothing when the schema is unknown
// or the bytes do not read.
std::optional<model::Payload> payload_of(const model::Record& r);

// The gist of `payload`, a record's payload as its schema reads it.
std::string record_says(const model::Payload& payload);

// The first `digits` hex digits of an id: how a short text names another record.
std::string short_hex(const Digest32& id, size_t digits = 8);

}  // namespace quillmar::cli::lineage
