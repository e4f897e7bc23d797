#include "PackMerge.h"

#include <sys/stat.h>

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

  // Duplicates stay; a sorted load drops them when the catalogue is opened.
  main.index.AddAll(pack.index);
  main.index.Sort();
  main.versions.AddAll(pack.versions);
  main.versions.Sort();
  TextList merged(listCollator);
  MergeOutlines(main.outline, pack.outline, merged);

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
