// A file system in memory that loses power: every operation is one step, and at a chosen step the
// power goes. From then on every operation fails; `restore_power` then leaves on "disk" only what
// had been flushed: a file's bytes as of its last flush, a directory's entries as of its last
// flush. A name created, renamed or removed without a flush of its directory is undone, whatever
// happened to the file's own bytes; a file whose name never reached stable storage is gone.
//
// This is the strictest reading of what a file system promises (ext4 without its rename and
// truncate heuristics, XFS, btrfs after a crash between commits), which is what the log must
// survive. Locks are per open handle, as the real ones; all of them go with the power.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log/file.h"

namespace quillmar::testing {

class PowerLossFileSystem final : public log::FileSystem {
 public:
  PowerLossFileSystem() : root_(make_node(true)) { root_->durable_entries = root_->entries; }

  // The power goes just before the operation with this step number (0-based, counted over the
  // file system's whole life): it and everything after it fail until power is restored.
  void lose_power_at(uint64_t step) { loss_at_ = step; }
  // Drops everything not flushed, and lets operations succeed again. Every handle open before is
  // dead (its operations keep failing): the processes that held them died with the power.
  void restore_power() {
    for (const auto& node : nodes_) {
      node->data = node->durable_data;
      node->entries = node->durable_entries;
      node->locked = false;
    }
    ++epoch_;
    loss_at_.reset();
    powered_ = true;
  }
  bool powered() const { return powered_; }
  uint64_t steps() const { return steps_; }
  uint64_t file_flushes() const { return file_flushes_; }
  uint64_t directory_flushes() const { return directory_flushes_; }

  // The bytes of the file at `path` as a process would read them now; nothing when there is none.
  std::optional<std::string> contents(const std::filesystem::path& path) const {
    auto node = find(path);
    if (!node || node->is_dir) return std::nullopt;
    return node->data;
  }
  // Names in the directory at `path`, as a process would list them now.
  std::vector<std::string> names(const std::filesystem::path& path) const {
    std::vector<std::string> out;
    if (auto node = find(path); node && node->is_dir) {
      for (const auto& [name, _] : node->entries) out.push_back(name);
    }
    return out;
  }

  Result<std::unique_ptr<log::Directory>> open_directory(const std::filesystem::path& dir, bool create) override {
    std::shared_ptr<Node> at = root_;
    for (const auto& part : dir.relative_path()) {
      if (part.empty() || part == ".") continue;
      if (auto st = step("open directory"); !st) return std::unexpected(st.error());
      auto it = at->entries.find(part.string());
      if (it == at->entries.end()) {
        if (!create) return fail_errno("open directory", ENOENT);
        auto made = make_node(true);
        at->entries[part.string()] = made;
        // The parent gained an entry: flushed before the new directory is used, as the contract
        // of `open_directory` says.
        if (auto st = step("sync directory"); !st) return std::unexpected(st.error());
        at->durable_entries = at->entries;
        ++directory_flushes_;
        at = made;
        continue;
      }
      if (!it->second->is_dir) return fail_errno("open directory", ENOTDIR);
      at = it->second;
    }
    return std::make_unique<Dir>(*this, at, dir);
  }

 private:
  struct Node {
    bool is_dir = false;
    uint64_t inode = 0;
    std::string data, durable_data;
    std::map<std::string, std::shared_ptr<Node>> entries, durable_entries;
    bool locked = false;
  };

  std::shared_ptr<Node> make_node(bool is_dir) {
    auto node = std::make_shared<Node>();
    node->is_dir = is_dir;
    node->inode = nodes_.size() + 1;
    nodes_.push_back(node);
    return node;
  }

  std::shared_ptr<Node> find(const std::filesystem::path& path) const {
    std::shared_ptr<Node> at = root_;
    for (const auto& part : path.relative_path()) {
      if (part.empty() || part == ".") continue;
      if (!at->is_dir) return nullptr;
      auto it = at->entries.find(part.string());
      if (it == at->entries.end()) return nullptr;
      at = it->second;
    }
    return at;
  }

  static std::unexpected<Error> fail_errno(const std::string& what, int err) {
    return std::unexpected(Error{ErrorCode::Io, "in memory: " + what + ": " + std::strerror(err)});
  }

  // One step: fails when the power is gone or goes now.
  Status step(const char* what) {
    if (powered_ && loss_at_ && steps_ == *loss_at_) powered_ = false;
    ++steps_;
    if (!powered_) return fail_errno(std::string(what) + " (power lost)", EIO);
    return {};
  }
  // A step of a handle: a handle from before a power loss stays dead.
  Status step(const char* what, uint64_t epoch) {
    if (epoch != epoch_) return fail_errno(std::string(what) + " (stale handle)", EIO);
    return step(what);
  }

  class Handle final : public log::File {
   public:
    Handle(PowerLossFileSystem& fs, std::shared_ptr<Node> node) : fs_(fs), node_(std::move(node)), epoch_(fs.epoch_) {}
    ~Handle() override {
      if (holds_lock_ && epoch_ == fs_.epoch_) node_->locked = false;
    }
    Result<uint64_t> size() override {
      if (auto st = fs_.step("size", epoch_); !st) return std::unexpected(st.error());
      return node_->data.size();
    }
    log::FileIdentity identity() const override { return {1, node_->inode}; }
    Result<size_t> read(std::span<uint8_t> out) override {
      if (auto st = fs_.step("read", epoch_); !st) return std::unexpected(st.error());
      if (position_ >= node_->data.size()) return size_t{0};
      const size_t n = std::min(out.size(), node_->data.size() - position_);
      std::memcpy(out.data(), node_->data.data() + position_, n);
      position_ += n;
      return n;
    }
    Result<size_t> write(std::span<const uint8_t> bytes) override {
      if (auto st = fs_.step("write", epoch_); !st) return std::unexpected(st.error());
      if (node_->data.size() < position_ + bytes.size()) node_->data.resize(position_ + bytes.size());
      std::memcpy(node_->data.data() + position_, bytes.data(), bytes.size());
      position_ += bytes.size();
      return bytes.size();
    }
    Status seek_end() override {
      if (auto st = fs_.step("seek", epoch_); !st) return st;
      position_ = node_->data.size();
      return {};
    }
    Status truncate(uint64_t length) override {
      if (auto st = fs_.step("truncate", epoch_); !st) return st;
      node_->data.resize(length);
      return {};
    }
    Status sync() override {
      if (auto st = fs_.step("sync", epoch_); !st) return st;
      node_->durable_data = node_->data;
      ++fs_.file_flushes_;
      return {};
    }
    Status try_lock() override {
      if (auto st = fs_.step("lock", epoch_); !st) return st;
      if (node_->locked) return fail(ErrorCode::Refused, "lock held through another handle");
      node_->locked = holds_lock_ = true;
      return {};
    }

   private:
    PowerLossFileSystem& fs_;
    std::shared_ptr<Node> node_;
    uint64_t epoch_;
    size_t position_ = 0;
    bool holds_lock_ = false;
  };

  class Dir final : public log::Directory {
   public:
    Dir(PowerLossFileSystem& fs, std::shared_ptr<Node> node, std::filesystem::path path)
        : fs_(fs), node_(std::move(node)), path_(std::move(path)), epoch_(fs.epoch_) {}

    Result<std::unique_ptr<log::File>> open(std::string_view name, log::OpenMode mode, bool* created) override {
      if (created) *created = false;
      if (auto st = fs_.step("open", epoch_); !st) return std::unexpected(st.error());
      auto it = node_->entries.find(std::string(name));
      std::shared_ptr<Node> file;
      if (it == node_->entries.end()) {
        if (mode == log::OpenMode::ReadOnly) return fail_errno("open " + std::string(name), ENOENT);
        file = fs_.make_node(false);
        node_->entries[std::string(name)] = file;
        if (created) *created = true;
      } else {
        file = it->second;
        if (file->is_dir) return fail_errno("open " + std::string(name), EISDIR);
        if (mode == log::OpenMode::WriteTruncate) file->data.clear();
      }
      return std::make_unique<Handle>(fs_, file);
    }
    Status rename(std::string_view from, std::string_view to) override {
      if (auto st = fs_.step("rename", epoch_); !st) return st;
      auto it = node_->entries.find(std::string(from));
      if (it == node_->entries.end()) return fail_errno("rename " + std::string(from), ENOENT);
      auto node = it->second;
      node_->entries.erase(it);
      node_->entries[std::string(to)] = node;
      return {};
    }
    Result<std::optional<log::EntryInfo>> look_up(std::string_view name) override {
      if (auto st = fs_.step("stat", epoch_); !st) return std::unexpected(st.error());
      auto it = node_->entries.find(std::string(name));
      if (it == node_->entries.end()) return std::optional<log::EntryInfo>();
      return std::optional<log::EntryInfo>(log::EntryInfo{{1, it->second->inode}, !it->second->is_dir});
    }
    Status remove(std::string_view name) override {
      if (auto st = fs_.step("remove", epoch_); !st) return st;
      if (node_->entries.erase(std::string(name)) == 0) return fail_errno("remove " + std::string(name), ENOENT);
      return {};
    }
    Status sync() override {
      if (auto st = fs_.step("sync directory", epoch_); !st) return st;
      node_->durable_entries = node_->entries;
      ++fs_.directory_flushes_;
      return {};
    }
    const std::filesystem::path& path() const override { return path_; }

   private:
    PowerLossFileSystem& fs_;
    std::shared_ptr<Node> node_;
    std::filesystem::path path_;
    uint64_t epoch_;
  };

  std::vector<std::shared_ptr<Node>> nodes_;  // every node ever made: power loss reaches them all
  std::shared_ptr<Node> root_;
  std::optional<uint64_t> loss_at_;
  bool powered_ = true;
  uint64_t steps_ = 0;
  uint64_t epoch_ = 0;
  uint64_t file_flushes_ = 0;
  uint64_t directory_flushes_ = 0;
};

}  // namespace quillmar::testing
