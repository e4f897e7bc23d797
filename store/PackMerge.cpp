#include "PackMerge.h"

#include <sys/stat.h>

#include <future>
#include <utility>

#include "Catalogue.h"
#include "Collation.h"
#include "ListMrg.h"
#include "StoreError.h"
#include "TextList.h"

namespace tv {

namespace {

struct CatalogueLists {
  explicit CatalogueLists(const Collator& collator)
      : versions(collator), index(collator), outline(collator) {}
  TextList versions;
  TextList index;
  TextList outline;
};

// The streams are read one after another (the file's reader is not shared
// between threads); the two big ones are cut into lines beside the reading.
void ReadLists(const Catalogue& catalogue, CatalogueLists& lists) {
  catalogue.ReadInto("Version", lists.versions);
  std::string index = catalogue.ReadStream("Index");
  std::future<void> cutting =
      std::async(std::launch::async, [&] { lists.index.Load(index); });
  const std::string tree = catalogue.ReadStream("Tree");
  lists.outline.Load(tree);
  cutting.get();
}

// The pack cannot be opened while the main catalogue holds its lock, and
// merging a catalogue into itself makes no sense: say so plainly. Paths
// that cannot be examined are left to the open to report.
void RejectSameFile(const std::string& mainPath, const std::string& packPath) {
  struct stat mainStat {};
  struct stat packStat {};
  if (::stat(mainPath.c_str(), &mainStat) != 0 || ::stat(packPath.c_str(), &packStat) != 0) return;
  if (mainStat.st_dev == packStat.st_dev && mainStat.st_ino == packStat.st_ino) {
    throw StoreError(StoreError::Kind::SameFile,
                     "The catalogue \"" + packPath + "\" is the main catalogue \"" + mainPath +
                         "\" itself and cannot be added to it");
  }
}

}  // namespace

void MergePack(const std::string& mainPath, const std::string& packPath,
               const Collator& listCollator, PackMergeOptions options) {
  // The writer makes its temporary file at once: a folder that cannot take
  // the new file fails here, before anything is read.
  CatalogueWriter writer = options.sink
                               ? CatalogueWriter(std::move(options.sink), mainPath)
                               : CatalogueWriter(mainPath);
  CatalogueLists main(listCollator);
  CatalogueLists pack(listCollator);

  std::unique_ptr<Catalogue> mainFile = Catalogue::Open(mainPath);
  RejectSameFile(mainPath, packPath);
  // The pack is read beside the main catalogue. Should both fail, the main
  // catalogue's error is the one reported: its own is thrown first, and the
  // future's destructor waits for the pack's reader.
  std::future<std::unique_ptr<Catalogue>> packReading = std::async(std::launch::async, [&] {
    std::unique_ptr<Catalogue> file = Catalogue::Open(packPath);
    ReadLists(*file, pack);
    return file;
  });
  ReadLists(*mainFile, main);
  std::unique_ptr<Catalogue> packFile = packReading.get();
  mainFile->Close();
  packFile->Close();

  // The outline merge touches none of the lists the sorts change, so it runs
  // beside them, and its text is made there too.
  TextList merged(listCollator);
  std::string treeText;
  std::future<void> merging = std::async(std::launch::async, [&] {
    MergeOutlines(main.outline, pack.outline, merged);
    treeText = merged.SaveText();
  });
  // Duplicates stay; a sorted load drops them when the catalogue is opened.
  // Should a sort throw, the future's destructor waits for the merge before
  // merged goes.
  main.versions.AddAll(pack.versions);
  main.versions.Sort();
  main.index.AddAll(pack.index);
  main.index.Sort();
  const std::string indexText = main.index.SaveText();
  const std::string versionText = main.versions.SaveText();
  merging.get();

  writer.WriteStream("Version", versionText);
  writer.WriteStream("Index", indexText);
  writer.WriteStream("Tree", treeText);
  // Millions of lines are freed while the file is written and synced (not
  // while gsf fills its memory: both would fight over the address space).
  std::future<void> freeing = std::async(
      std::launch::async,
      [lists = std::make_unique<std::pair<CatalogueLists, CatalogueLists>>(std::move(main),
                                                                           std::move(pack)),
       tree = std::move(merged)]() mutable {
        lists.reset();
        tree.Clear();
      });

  writer.Commit();
  freeing.get();
}

}  // namespace tv
