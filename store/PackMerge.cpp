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

void ReadLists(const Catalogue& catalogue, CatalogueLists& lists) {
  catalogue.ReadInto("Version", lists.versions);
  catalogue.ReadInto("Index", lists.index);
  catalogue.ReadInto("Tree", lists.outline);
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
  CatalogueLists main(listCollator);
  CatalogueLists pack(listCollator);

  std::unique_ptr<Catalogue> mainFile = Catalogue::Open(mainPath);
  ReadLists(*mainFile, main);
  RejectSameFile(mainPath, packPath);
  std::unique_ptr<Catalogue> packFile = Catalogue::Open(packPath);
  ReadLists(*packFile, pack);

  // The outline merge touches none of the lists the sorts change, so it runs
  // beside them.
  TextList merged(listCollator);
  std::future<void> merging = std::async(std::launch::async, [&] {
    MergeOutlines(main.outline, pack.outline, merged);
  });
  // Duplicates stay; a sorted load drops them when the catalogue is opened.
  // Should a sort throw, the future's destructor waits for the merge before
  // merged goes.
  main.index.AddAll(pack.index);
  main.index.Sort();
  main.versions.AddAll(pack.versions);
  main.versions.Sort();
  merging.get();

  mainFile->Close();
  packFile->Close();

  CatalogueWriter writer = options.sink
                               ? CatalogueWriter(std::move(options.sink), mainPath)
                               : CatalogueWriter(mainPath);
  writer.WriteStream("Version", main.versions);
  writer.WriteStream("Index", main.index);
  writer.WriteStream("Tree", merged);
  writer.Commit();
}

}  // namespace tv
