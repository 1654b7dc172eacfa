/*
 * Checks IdSet and IdMap, containers keyed by 32-byte ids, against std::set and std::map through
 * random runs of inserts, erases and lookups. Results are compared through sorted(), which lists
 * entries in ascending id order, and through for_each_unordered, whose visits are sorted first.
 * Further tests cover copies and moves that must not share storage with their source, repeated
 * fill-and-empty rounds, and maps whose values are themselves IdSets.
 */
#include "core/verify/id_containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace quillmar::verify {
namespace {

std::vector<Digest32> random_ids(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Digest32> ids(n);
  for (Digest32& id : ids) {
    for (uint8_t& b : id) b = static_cast<uint8_t>(rng());
  }
  // Ids sharing long prefixes, which a hash or an order that looked at the first bytes only would confuse.
  for (size_t i = 1; i < n && i < 40; ++i) {
    // Ids 1 to 39 copy ids[0] and change one byte by xor with i, walking back from the end: id 1
    // changes byte 30, id 31 byte 0, and id 33 byte 30 again but by xor 33, so all 40 stay
    // distinct.
    ids[i] = ids[0];
    ids[i][31 - i % 32] ^= static_cast<uint8_t>(i);
  }
  return ids;
}

using Entries = std::vector<std::pair<Digest32, uint64_t>>;
Entries entries_of(const IdMap<uint64_t>& map) {
  Entries out;
  // sorted() yields entry pointers in ascending id order, matching std::map iteration, so the two
  // lists compare element by element.
  for (const auto* entry : map.sorted()) out.emplace_back(entry->first, entry->second);
  return out;
}
Entries entries_of(const std::map<Digest32, uint64_t>& model) { return Entries(model.begin(), model.end()); }

// Every id that `for_each_unordered` visits, in ascending order; each must be visited once.
std::vector<Digest32> visited(const IdSet& set) {
  std::vector<Digest32> out;
  set.for_each_unordered([&](const Digest32& id) { out.push_back(id); });
  // for_each_unordered gives no order, so sorting makes the result comparable; a repeated visit
  // would leave an extra element and fail the comparison.
  std::sort(out.begin(), out.end());
  return out;
}

// Against std::set through a run of inserts, erases and reads in between.
TEST(IdSet, BehavesAsASet) {
  const std::vector<Digest32> ids = random_ids(2000, 1);
  IdSet set;
  std::set<Digest32> model;
  std::mt19937 rng(2);
  for (size_t step = 0; step < 6000; ++step) {
    const Digest32& id = ids[rng() % ids.size()];
    // About a third of the steps erase and the rest insert and then look the id up; the counts
    // erased and the inserted flags must match the model's.
    if (rng() % 3 == 0) {
      EXPECT_EQ(set.erase(id), model.erase(id));
    } else {
      EXPECT_EQ(set.insert(id).second, model.insert(id).second);
      EXPECT_EQ(*set.find(id), id);
    }
    EXPECT_EQ(set.contains(id), model.contains(id));
    // Full listings only every 500 steps; membership of the touched id is checked on every step.
    if (step % 500 == 0) {
      const std::vector<Digest32> expected(model.begin(), model.end());
      EXPECT_EQ(set.sorted(), expected);
      EXPECT_EQ(visited(set), expected);
    }
  }
  EXPECT_EQ(set.size(), model.size());
  EXPECT_EQ(set.sorted(), std::vector<Digest32>(model.begin(), model.end()));
  EXPECT_EQ(set.find(Digest32{}), set.end());
}

TEST(IdSet, CopiesAndMovesAreIndependent) {
  const std::vector<Digest32> ids = random_ids(100, 4);
  // The original lives on the heap and is destroyed before the copies are read, so the copies must
  // hold storage of their own.
  auto original = std::make_unique<IdSet>(ids.begin(), ids.end());
  IdSet copy = *original;
  IdSet assigned;
  assigned = *original;
  // Erasing from the original before destroying it shows that the copies still hold ids[0].
  original->erase(ids[0]);
  original.reset();
  const std::set<Digest32> model(ids.begin(), ids.end());
  const std::vector<Digest32> all(model.begin(), model.end());
  EXPECT_EQ(copy.sorted(), all);
  EXPECT_EQ(assigned.sorted(), all);
  IdSet moved = std::move(copy);
  EXPECT_EQ(moved.sorted(), all);
  // == compares contents: equal right after the move, unequal once the moved set loses ids[1].
  EXPECT_TRUE(moved == assigned);
  moved.erase(ids[1]);
  EXPECT_FALSE(moved == assigned);
}

TEST(IdMap, BehavesAsAMap) {
  const std::vector<Digest32> ids = random_ids(1500, 5);
  IdMap<uint64_t> map;
  std::map<Digest32, uint64_t> model;
  std::mt19937 rng(6);
  for (size_t step = 0; step < 6000; ++step) {
    const Digest32& id = ids[rng() % ids.size()];
    // Four equally likely operations: erase by key, erase through the iterator find returns,
    // insert_or_assign with the step number, and operator[], which inserts 0 for a new id before
    // adding 1; the comma operator applies each to map and model together.
    switch (rng() % 4) {
      case 0: EXPECT_EQ(map.erase(id), model.erase(id)); break;
      case 1: {
        auto it = map.find(id);
        if (it != map.end()) {
          map.erase(it);
          model.erase(id);
        }
        break;
      }
      case 2: map.insert_or_assign(id, step), model.insert_or_assign(id, step); break;
      default: map[id] += 1, model[id] += 1; break;
    }
    if (step % 700 == 0) {
      EXPECT_EQ(entries_of(map), entries_of(model));
    }
  }
  EXPECT_EQ(entries_of(map), entries_of(model));
  // Values can be changed through what `find` returns.
  for (const auto& [id, value] : model) map.find(id)->second = 7;
  size_t sevens = 0;
  map.for_each_unordered([&](const auto& entry) { sevens += entry.second == 7 ? 1 : 0; });
  EXPECT_EQ(sevens, model.size());
  IdMap<uint64_t> other;
  // other is filled in ascending id order while map was filled in random order, so == must not
  // depend on insertion order.
  for (const auto& [id, value] : model) other.try_emplace(id, 7);
  EXPECT_TRUE(other == map);
  other[ids[0]] = 8;
  EXPECT_EQ(other == map, false);
}

// Many rounds of filling and emptying: erased slots are reused or swept, never lost or loopy.
TEST(IdSet, ChurnKeepsEveryMember) {
  const std::vector<Digest32> ids = random_ids(600, 8);
  IdSet set;
  for (int round = 0; round < 40; ++round) {
    // Each round starts at r = round % 3, inserts every second id from r and erases every fourth,
    // keeping those with (i − r) % 4 == 2: round 1 inserts 1, 3, 5, 7 and so on, erases 1, 5, 9,
    // and keeps 3, 7, 11.
    for (size_t i = round % 3; i < ids.size(); i += 2) set.insert(ids[i]);
    for (size_t i = round % 3; i < ids.size(); i += 4) set.erase(ids[i]);
    std::set<Digest32> model;
    for (size_t i = round % 3; i < ids.size(); i += 2) {
      if ((i - round % 3) % 4 != 0) model.insert(ids[i]);
    }
    ASSERT_EQ(set.size(), model.size()) << round;
    ASSERT_EQ(set.sorted(), std::vector<Digest32>(model.begin(), model.end())) << round;
    for (const Digest32& id : ids) ASSERT_EQ(set.contains(id), model.contains(id)) << round;
    // The next round refills a table that has been through inserts, erases and a clear.
    set.clear();
    ASSERT_TRUE(set.empty());
  }
}

// Maps whose values own tables of their own keep them whole when the map grows and is copied.
TEST(IdMap, ValuesSurviveGrowthAndCopies) {
  const std::vector<Digest32> ids = random_ids(300, 9);
  IdMap<IdSet> map;
  for (size_t i = 0; i < ids.size(); ++i) {
    // map[...] creates an empty IdSet on first use; id i gets i % 5 + 1 members starting at
    // itself, e.g. i = 7 gets ids[7], ids[8], ids[9].
    for (size_t k = 0; k <= i % 5; ++k) map[ids[i]].insert(ids[(i + k) % ids.size()]);
  }
  // The copy must duplicate each value's own table along with the map's.
  const IdMap<IdSet> copy = map;
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(copy.at(ids[i]).size(), i % 5 + 1);
    EXPECT_TRUE(copy.at(ids[i]).contains(ids[i]));
  }
  EXPECT_TRUE(copy == map);
}

}  // namespace
}  // namespace quillmar::verify
