#pragma once
// The windows of one run, made as the command line asks (StartPlan.h): the
// main window first, then the About, add-pack and installed-packs windows
// (for books read, once their first page is in), destroyed in the reverse
// order. Files that cannot be opened are reported in message boxes first;
// files for other runs are started through spawn.
// Books opened for reading show their home page first; once it is in, they
// are imported (or read from the cache) on a thread of their own and the
// window adopts their tree, then their catalogue, when ready
// (TMainForm::ContentsAdopted, CatalogueAdopted).
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "BookCache.h"
#include "StartPlan.h"

class QObject;

namespace tv {

class Background;
class Collator;
class TAboutForm;
class TAddBaseForm;
class TBasesForm;
class TMainForm;

// What a start works out before its windows, on threads of their own from
// construction while the application object's thread starts the page
// engine: the collators (ICU's rules take a while to load) on one, and on
// the other the plan of the command line and, for books read, their first
// step (FindBookCatalogue), which touch only files. Either alone takes about
// as long as the engine's start, so side by side they keep off its path.
// Make it once the process's environment is set.
class RunStart final {
 public:
  explicit RunStart(CommandLine line);
  ~RunStart();
  RunStart(const RunStart&) = delete;
  RunStart& operator=(const RunStart&) = delete;

  // Each waits for its thread and rethrows its error.
  const Collator& list();  // the index and version lists' (case ignored)
  const Collator& tree();  // the tree's siblings' (case respected)
  StartPlan& plan();
  std::optional<BookCatalogue>& found();  // for books read

 private:
  CommandLine line_;
  std::unique_ptr<Collator> list_;
  std::unique_ptr<Collator> tree_;
  StartPlan plan_;
  std::optional<BookCatalogue> found_;
  // Last: they fill the fields above.
  std::unique_ptr<Background> collating_;
  std::unique_ptr<Background> planning_;
};

class Run final {
 public:
  // Starts "torvane ARGS" as a process of its own.
  using Spawn = std::function<bool(const QStringList& args)>;
  // This program, detached, the arguments as a list (no shell).
  static Spawn OwnProgram();

  // The collators must outlive the run. May change the working folder (to
  // the catalogue's).
  Run(const CommandLine& line, const Collator& listCollator, const Collator& treeCollator,
      const Spawn& spawn = OwnProgram());
  // The same from a start worked out ahead, which must outlive the run.
  explicit Run(RunStart& start, const Spawn& spawn = OwnProgram());
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Null when files were named and none could be opened: nothing to show.
  TMainForm* mainForm() const noexcept { return mainForm_.get(); }
  // Made at once for a run that reads books (which makes its windows other
  // than the main one once its first page is in).
  TAddBaseForm* addBaseForm() {
    MakeForms();
    return addBaseForm_.get();
  }

 private:
  struct Loaded;
  Run(StartPlan plan, std::optional<BookCatalogue> found, const Collator& listCollator,
      const Collator& treeCollator, const Spawn& spawn);
  // The About, add-pack and installed-packs windows (once; none without a
  // main window).
  void MakeForms();
  // Reads or makes the books' catalogue on a thread of its own (once).
  void StartLoading(const std::shared_ptr<Loaded>& loaded);
  void Adopt(Loaded& loaded);

  const Collator* listCollator_ = nullptr;
  // Receives the loaded catalogue on the window's thread; its end drops
  // what is still on the way.
  std::unique_ptr<QObject> receiver_;
  std::unique_ptr<Background> preparing_;  // the list collator's tables, beside the reading
  std::unique_ptr<Background> loading_;
  std::unique_ptr<TMainForm> mainForm_;
  // What the windows made after the first page take.
  const Collator* formsCollator_ = nullptr;
  QString formsCatalogue_;
  QStringList offered_;
  std::unique_ptr<TAboutForm> aboutForm_;
  std::unique_ptr<TAddBaseForm> addBaseForm_;
  std::unique_ptr<TBasesForm> basesForm_;
};

}  // namespace tv
