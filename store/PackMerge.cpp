#include "PackMerge.h"

#include <sys/stat.h>

#include <utility>

#include "Catalogue.h"
#include "Collation.h"
#include "ListMrg.h"
#include "Parallel.h"
#include "StoreError.h"
#include "TextList.h"

namespace tv {

namespace {

struct CatalogueLists {
  CatalogueLists(const Collator& collator, unsigned threads)
      : versions(collator), index(collator), outline(collator) {
    for (TextList* list : {&versions, &index, &outline}) list->SetThreadCount(threads);
  }
  TextList versions;
  TextList index;
  TextList outline;
};

// The streams are read one after another (the file's reader is not shared
// between threads); the two big ones are cut into lines beside the reading.
void ReadLists(const Catalogue& catalogue, CatalogueLists& lists) {
  catalogue.ReadInto("Version", lists.versions);
  const std::string index = catalogue.ReadStream("Index");
  Beside([&] { lists.outline.Load(catalogue.ReadStream("Tree")); },
         [&] { lists.index.Load(index); });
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
                     CannotMessage("add", packPath, "it is the main catalogue " + Quoted(mainPath) + " itself"),
                     packPath);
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
  CatalogueLists main(listCollator, options.threads);
  CatalogueLists pack(listCollator, options.threads);

  std::unique_ptr<Catalogue> mainFile = Catalogue::Open(mainPath);
  RejectSameFile(mainPath, packPath);
  // The pack is read beside the main catalogue. Should both fail, the main
  // catalogue's error is the one reported.
  std::unique_ptr<Catalogue> packFile;
  Beside([&] { ReadLists(*mainFile, main); },
         [&] {
           packFile = Catalogue::Open(packPath);
           ReadLists(*packFile, pack);
         });
  mainFile->Close();
  packFile->Close();

  // The outline merge touches none of the lists the sorts change, so it runs
  // beside them, and its text is made there too. Duplicates stay; a sorted
  // load drops them when the catalogue is opened.
  TextList merged(listCollator);
  merged.SetThreadCount(options.threads);
  std::string treeText, indexText, versionText;
  Beside(
      [&] {
        main.versions.AddAll(pack.versions);
        main.versions.Sort();
        main.index.AddAll(pack.index);
        main.index.Sort();
        indexText = main.index.SaveText();
        versionText = main.versions.SaveText();
      },
      [&] {
        MergeOutlines(main.outline, pack.outline, merged);
        treeText = merged.SaveText();
      });

  writer.WriteStream("Version", versionText);
  writer.WriteStream("Index", indexText);
  writer.WriteStream("Tree", treeText);
  // Millions of lines are freed while the file is written and synced (not
  // while gsf fills its memory: both would fight over the address space).
  Beside([&] { writer.Commit(); },
         [&] {
           const CatalogueLists gone[] = {std::move(main), std::move(pack)};
           const TextList goneTree = std::move(merged);
         });
}

}  // namespace tv
