// Anchoring against its baselines, in the same run:
// - validation of a 10,000-record receipt with a checkpoint to check (the note opened, the Merkle
//   root of the ids computed and compared), against validation alone;
// - the Merkle root of 1,000,000 ids, against the same SHA-256 computations done bare (a leaf hash
//   of each id, then the node hashes of every level) on prepared buffers;
// - one inclusion proof and one consistency proof from a kept tree of 1,000,000 records (absolute
//   time: the aim is well under a millisecond).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/fixtures.h"
#include "bench/log_maker.h"
#include "bench/ratio_report.h"
#include "core/anchor/checkpoint.h"
#include "core/anchor/merkle.h"
#include "core/anchor/note.h"
#include "core/anchor/requirements.h"
#include "core/crypto/digest.h"
#include "core/validation/validate.h"

namespace {

using namespace quillmar;
using quillmar::bench::Comparison;
using quillmar::bench::die;

constexpr size_t kReceiptRecords = 10000;
constexpr size_t kTreeLeaves = 1000000;

struct ReceiptFixture {
  std::string bytes;
  std::string note;
  std::optional<anchor::NoteVerifier> log_key;
};

const ReceiptFixture& receipt_fixture() {
  static const ReceiptFixture f = [] {
    bench::LogMaker m;
    for (uint64_t round = 0; m.size() < kReceiptRecords; ++round) m.evolution_round(round);
    ReceiptFixture f;
    f.bytes = m.take_receipt();
    std::vector<Digest32> ids;
    const receipt::Report r = validation::validate_receipt(f.bytes, {}, {}, &ids);
    if (r.status != receipt::ReportStatus::Clean) die("generated receipt is not clean");
    auto key = anchor::generate_key("bench.example/log");
    auto signer = anchor::NoteSigner::parse(key->signer);
    f.note = *anchor::sign_checkpoint(
        anchor::Checkpoint{"bench.example/log", ids.size(), anchor::MerkleTree::from_ids(ids).root(), {}}, *signer);
    f.log_key.emplace(*anchor::NoteVerifier::parse(key->verifier));
    return f;
  }();
  return f;
}

void bm_validate(benchmark::State& state) {
  const ReceiptFixture& f = receipt_fixture();
  for (auto _ : state) {
    auto r = validation::validate_receipt(f.bytes, {}, {});
    benchmark::DoNotOptimize(r);
  }
}

void bm_validate_checkpoint(benchmark::State& state) {
  const ReceiptFixture& f = receipt_fixture();
  anchor::Requirements req;
  req.checkpoint = f.note;
  req.trusted.log = &*f.log_key;
  std::vector<Digest32> ids;
  for (auto _ : state) {
    auto r = validation::validate_receipt(f.bytes, {}, {}, &ids);
    auto unmet = anchor::unmet_requirements(r, ids, req);
    if (!unmet.empty()) die("checkpoint not met: " + unmet[0]);
    benchmark::DoNotOptimize(r);
  }
}

const std::vector<Digest32>& tree_ids() {
  static const std::vector<Digest32> ids = [] {
    std::vector<Digest32> out(kTreeLeaves);
    std::mt19937_64 rng(7);
    for (Digest32& id : out) {
      for (size_t i = 0; i < 32; i += 8) {
        const uint64_t v = rng();
        std::memcpy(id.data() + i, &v, 8);
      }
    }
    return out;
  }();
  return ids;
}

void bm_tree_root(benchmark::State& state) {
  const auto& ids = tree_ids();
  for (auto _ : state) {
    const Digest32 root = anchor::MerkleTree::from_ids(ids).root();
    benchmark::DoNotOptimize(root);
  }
}

// The same digests, each of a buffer laid out once beforehand: n leaf hashes of 33 bytes, then the
// node hashes of every level (65 bytes each), levels halving as the tree's do.
void bm_bare_sha256(benchmark::State& state) {
  const auto& ids = tree_ids();
  std::vector<uint8_t> leaf_buf(33 * ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    leaf_buf[33 * i] = 0;
    std::memcpy(&leaf_buf[33 * i + 1], ids[i].data(), 32);
  }
  size_t nodes = 0;
  for (size_t n = ids.size(); n > 1; n /= 2) nodes += n / 2;
  std::vector<uint8_t> node_buf(65 * nodes, 1);
  for (auto _ : state) {
    Digest32 sink{};
    for (size_t i = 0; i < ids.size(); ++i) sink[i & 31] ^= crypto::sha256(std::span(&leaf_buf[33 * i], 33))[0];
    for (size_t i = 0; i < nodes; ++i) sink[i & 31] ^= crypto::sha256(std::span(&node_buf[65 * i], 65))[0];
    benchmark::DoNotOptimize(sink);
  }
}

const anchor::MerkleTree& kept_tree() {
  static const anchor::MerkleTree tree = anchor::MerkleTree::from_ids(tree_ids());
  return tree;
}

void bm_inclusion_proof(benchmark::State& state) {
  const anchor::MerkleTree& tree = kept_tree();
  std::mt19937_64 rng(11);
  for (auto _ : state) {
    const uint64_t size = 1 + rng() % tree.size();
    auto proof = tree.inclusion_proof(rng() % size, size);
    benchmark::DoNotOptimize(proof);
  }
}

void bm_consistency_proof(benchmark::State& state) {
  const anchor::MerkleTree& tree = kept_tree();
  std::mt19937_64 rng(13);
  for (auto _ : state) {
    const uint64_t to = 1 + rng() % tree.size();
    auto proof = tree.consistency_proof(1 + rng() % to, to);
    benchmark::DoNotOptimize(proof);
  }
}

}  // namespace

int main(int argc, char** argv) {
  receipt_fixture();
  kept_tree();
  benchmark::RegisterBenchmark("validate", bm_validate)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("validate_checkpoint", bm_validate_checkpoint)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("tree_root_1m", bm_tree_root)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("bare_sha256_1m", bm_bare_sha256)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("inclusion_proof_1m", bm_inclusion_proof)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("consistency_proof_1m", bm_consistency_proof)->Unit(benchmark::kMicrosecond);
  const std::vector<Comparison> comparisons = {
      {"validate_checkpoint", "validate", 1.1, "validation with a checkpoint / validation alone (10,000 records)"},
      {"tree_root_1m", "bare_sha256_1m", 1.2, "Merkle root / the same SHA-256 done bare (1,000,000 ids)"},
  };
  return quillmar::bench::run_and_compare(argc, argv, comparisons, 9);
}
