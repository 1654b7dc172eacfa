#include "core/json/write_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmar::json {
namespace {

enum class Shade : uint8_t { Light, Dark };
inline constexpr std::string_view kShadeNames[] = {"light", "dark"};
constexpr std::span<const std::string_view> enum_names_of(Shade) { return kShadeNames; }

// A structure with one member of each manner.
struct Sample {
  std::string name;
  std::optional<uint64_t> nullable;
  std::optional<std::string> omittable;
  bool shown = false;
  Shade shade = Shade::Light;
};

std::string written(const Sample& s) {
  std::string out;
  CanonicalWriter w(out);
  write_object(w, member("name", s.name), member("nullable", s.nullable), omittable("omittable", s.omittable),
               member("shade", s.shade), member_if(s.shown, "shown", s.shown));
  EXPECT_TRUE(w.status());
  return out;
}

TEST(WriteObject, EachMannerWritesOrLeavesOutItsMember) {
  struct Case {
    Sample sample;
    std::string_view expected;
  };
  const Case cases[] = {
      // A nullable member without a value is written as null; an omittable one is left out.
      {{"a", std::nullopt, std::nullopt, false, Shade::Light}, R"({"name":"a","nullable":null,"shade":"light"})"},
      {{"a", 7, std::nullopt, false, Shade::Dark}, R"({"name":"a","nullable":7,"shade":"dark"})"},
      // An omittable member with a value is written, even when the value is empty.
      {{"a", std::nullopt, "", false, Shade::Light}, R"({"name":"a","nullable":null,"omittable":"","shade":"light"})"},
      {{"a", 0, "x", true, Shade::Light},
       R"({"name":"a","nullable":0,"omittable":"x","shade":"light","shown":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.sample), c.expected);
}

TEST(WriteValue, ListsSetsBytesAndNumbers) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  auto text_of = [](const auto& value) {
    std::string out;
    CanonicalWriter w(out);
    write_value(w, value);
    return w.status() ? out : "ERROR " + w.status().error().message;
  };
  const Case cases[] = {
      {text_of(std::vector<std::string>{"b", "a"}), R"(["b","a"])"},  // a list keeps its order
      {text_of(std::set<std::string>{"b", "a"}), R"(["a","b"])"},     // a set is written in its order
      {text_of(std::vector<uint8_t>{0, 9, 10, 99, 100, 255}), "[0,9,10,99,100,255]"},
      {text_of(std::vector<std::optional<int64_t>>{-3, std::nullopt}), "[-3,null]"},
      {text_of(std::vector<Shade>{Shade::Dark}), R"(["dark"])"},
      {text_of(uint64_t{9007199254740992}), "ERROR integer 9007199254740992 exceeds the I-JSON safe range required by JCS"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace quillmar::json
