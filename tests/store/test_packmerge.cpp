#include <gtest/gtest.h>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Catalogue.h"
#include "Collation.h"
#include "PackMerge.h"
#include "StoreError.h"
#include "AsUser.h"
#include "TempFolder.h"
#include "TextList.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using Streams = std::map<std::string, std::string>;

const Collator& ListCollator() {
  static const Collator collator(Collator::Strength::Secondary, "ru_RU");
  return collator;
}

const Streams kMain = {
    {"Version", "Base 2024\r\n"},
    {"Index", "CPU=cpu.chm::/cpu.htm\r\nAMD=amd.chm::/amd.htm\r\nIntel=cpu.chm::/intel.htm\r\n"},
    {"Tree", "CPU\r\n\tAMD\r\n\tIntel\r\n\t\tPentium\r\nVideo\r\n"},
};
const Streams kPack = {
    {"Version", "Pack AMD 1\r\n"},
    {"Index", "Athlon=amd.chm::/athlon.htm\r\ncpu=cpu.chm::/cpu.htm\r\n"},
    {"Tree", "CPU\r\n\tAMD\r\n\t\tAthlon\r\n"},
};

class PackMergeTest : public ::testing::Test {
 protected:
  tvtest::TempFolder folder_{"torvane-packmerge"};
  const fs::path& dir_ = folder_.path();
  const std::string main_ = (dir_ / "Main.tvd").string();
  const std::string pack_ = (dir_ / "pack.tvd").string();

  static void Write(const std::string& path, const Streams& streams,
                    const std::vector<std::string>& order = {"Version", "Index", "Tree"}) {
    CatalogueWriter writer(path);
    for (const std::string& name : order) writer.WriteStream(name, streams.at(name));
    writer.Commit();
  }
  static Streams Read(const std::string& path) {
    const std::unique_ptr<Catalogue> catalogue = Catalogue::Open(path);
    Streams out;
    for (const StreamInfo& s : catalogue->Streams()) out[s.name] = catalogue->ReadStream(s.name);
    return out;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void ExpectFailureLeavesMain(const std::string& pack, StoreError::Kind kind,
                               PackMergeOptions options = {}) {
    const std::string before = Bytes(main_);
    const auto entries = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
    try {
      MergePack(main_, pack, ListCollator(), std::move(options));
      ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
    }
    EXPECT_EQ(Bytes(main_), before);
    // Nothing is left behind beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), entries);
  }

};

TEST_F(PackMergeTest, MergesVersionsIndexAndOutline) {
  Write(main_, kMain);
  Write(pack_, kPack, {"Tree", "Index", "Version"});
  MergePack(main_, pack_, ListCollator());
  const Streams expected = {
      {"Version", "Base 2024\r\nPack AMD 1\r\n"},
      // Equal lines keep their order: the main "CPU" before the pack's "cpu".
      {"Index",
       "AMD=amd.chm::/amd.htm\r\nAthlon=amd.chm::/athlon.htm\r\nCPU=cpu.chm::/cpu.htm\r\n"
       "cpu=cpu.chm::/cpu.htm\r\nIntel=cpu.chm::/intel.htm\r\n"},
      {"Tree", "CPU\r\n\tAMD\r\n\t\tAthlon\r\n\tIntel\r\n\t\tPentium\r\nVideo\r\n"},
  };
  EXPECT_EQ(Read(main_), expected);
  EXPECT_EQ(Read(pack_), kPack);  // the pack is only read
}

TEST_F(PackMergeTest, AddingTheSamePackTwiceChangesWhatIsLoadedOnlyOnce) {
  Write(main_, kMain);
  Write(pack_, kPack);
  MergePack(main_, pack_, ListCollator());
  const Streams once = Read(main_);
  MergePack(main_, pack_, ListCollator());
  const Streams twice = Read(main_);

  EXPECT_EQ(twice.at("Tree"), once.at("Tree"));
  EXPECT_EQ(twice.at("Version"), "Base 2024\r\nPack AMD 1\r\nPack AMD 1\r\n");
  // The repeated lines drop out of the sorted lists the viewer loads.
  for (const char* name : {"Version", "Index"}) {
    SCOPED_TRACE(name);
    TextList a(ListCollator()), b(ListCollator());
    a.SetSorted(true);
    b.SetSorted(true);
    a.Load(once.at(name));
    b.Load(twice.at(name));
    EXPECT_EQ(b.Lines(), a.Lines());
  }
}

TEST_F(PackMergeTest, EmptyStreamsMerge) {
  Write(main_, {{"Version", ""}, {"Index", ""}, {"Tree", ""}});
  Write(pack_, kPack);
  MergePack(main_, pack_, ListCollator());
  EXPECT_EQ(Read(main_), kPack);
}

TEST_F(PackMergeTest, FailuresLeaveMainUnchanged) {
  Write(main_, kMain);
  Write(pack_, kPack);
  const std::string noTree = (dir_ / "notree.tvd").string();
  Write(noTree, kPack, {"Version", "Index"});
  const std::string notCompound = (dir_ / "text.tvd").string();
  std::ofstream(notCompound) << "CPU=cpu.htm\n";
  struct Case {
    const char* name;
    std::string pack;
    StoreError::Kind kind;
  } cases[] = {
      {"missing pack", (dir_ / "absent.tvd").string(), StoreError::Kind::MissingFile},
      {"pack without Tree", noTree, StoreError::Kind::MissingStream},
      {"not a compound file", notCompound, StoreError::Kind::NotCompound},
      {"main itself", main_, StoreError::Kind::SameFile},
      {"main by another spelling", (dir_ / "." / "Main.tvd").string(), StoreError::Kind::SameFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailureLeavesMain(c.pack, c.kind);
  }
}

TEST_F(PackMergeTest, MainThroughLinksIsRefused) {
  Write(main_, kMain);
  const std::string hard = (dir_ / "hard.tvd").string();
  const std::string soft = (dir_ / "soft.tvd").string();
  fs::create_hard_link(main_, hard);
  fs::create_symlink(main_, soft);
  for (const std::string& pack : {hard, soft}) {
    SCOPED_TRACE(pack);
    const std::string before = Bytes(main_);
    try {
      MergePack(main_, pack, ListCollator());
      ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::SameFile);
      EXPECT_NE(std::string(e.what()).find(pack), std::string::npos) << e.what();
    }
    EXPECT_EQ(Bytes(main_), before);
  }
}

TEST_F(PackMergeTest, MainMissingOrLocked) {
  Write(pack_, kPack);
  try {
    MergePack(main_, pack_, ListCollator());
    ADD_FAILURE() << "no error";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::MissingFile);
  }
  EXPECT_FALSE(fs::exists(main_));

  Write(main_, kMain);
  const std::unique_ptr<Catalogue> holder = Catalogue::Open(main_);
  ExpectFailureLeavesMain(pack_, StoreError::Kind::Locked);
}

// A target folder that cannot take the new file fails before either file is
// read: the missing pack would otherwise be the error reported.
TEST_F(PackMergeTest, FolderThatCannotTakeTheFileFailsFirst) {
  Write(main_, kMain);
  const std::string missingPack = (dir_ / "absent.tvd").string();
  {
    SCOPED_TRACE("a file where the folder should be");
    const std::string notFolder = (dir_ / "file").string();
    std::ofstream(notFolder) << "x";
    try {
      MergePack(notFolder + "/Main.tvd", missingPack, ListCollator());
      ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::WriteFailed);
      EXPECT_EQ(std::string(e.what()), "Cannot write \"" + notFolder + "/Main.tvd\": no such folder");
    }
  }
}

// The merge runs in a child that cannot write into the folder: root gives
// the folder and the catalogue to nobody and becomes nobody there, since
// root may write into read-only folders.
TEST_F(PackMergeTest, ReadOnlyFolderFailsFirst) {
  Write(main_, kMain);
  const std::string missingPack = (dir_ / "absent.tvd").string();
  const std::string report = tvtest::RunAsUser({dir_.string(), main_}, [&]() -> std::string {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    std::string result;
    if (::access(dir_.c_str(), W_OK) == 0) {
      result = "the folder is still writable";
    } else {
      try {
        MergePack(main_, missingPack, ListCollator());
        result = "no error";
      } catch (const StoreError& e) {
        result = std::string(e.kind() == StoreError::Kind::WriteFailed ? "WriteFailed: " : "other kind: ") + e.what();
      } catch (const std::exception& e) {
        result = std::string("not a StoreError: ") + e.what();
      }
    }
    fs::permissions(dir_, fs::perms::owner_all);
    return result;
  });
  EXPECT_EQ(report, "WriteFailed: Cannot write \"" + main_ + "\": permission denied");
  EXPECT_EQ(Read(main_), kMain);
}

// Takes limit bytes, then fails; or fails when asked to publish.
class FailingSink final : public ByteSink {
 public:
  FailingSink(std::size_t limit, bool failFinish) : limit_(limit), failFinish_(failFinish) {}
  void Write(std::string_view bytes) override {
    written_ += bytes.size();
    if (written_ > limit_) throw StoreError(StoreError::Kind::WriteFailed, "disk full");
  }
  void Finish() override {
    if (failFinish_) throw StoreError(StoreError::Kind::WriteFailed, "cannot rename");
  }

 private:
  std::size_t limit_;
  bool failFinish_;
  std::size_t written_ = 0;
};

TEST_F(PackMergeTest, FailingWriteLeavesMainUnchanged) {
  Write(main_, kMain);
  Write(pack_, kPack);
  struct Case {
    const char* name;
    std::size_t limit;
    bool failFinish;
  } cases[] = {
      {"first write", 0, false},
      {"part-way", 1000, false},
      {"on publishing", SIZE_MAX, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackMergeOptions options;
    options.sink = std::make_unique<FailingSink>(c.limit, c.failFinish);
    ExpectFailureLeavesMain(pack_, StoreError::Kind::WriteFailed, std::move(options));
  }
  // And the file is free again for a merge that works.
  MergePack(main_, pack_, ListCollator());
  EXPECT_EQ(Read(main_).at("Version"), "Base 2024\r\nPack AMD 1\r\n");
}

}  // namespace
}  // namespace tv
