#pragma once
// The windows of one run, made as the command line asks (StartPlan.h): the
// main window first, then the About, add-pack and installed-packs windows,
// destroyed in the reverse order. Files that cannot be opened are reported
// in message boxes first; files for other runs are started through spawn.
// Books opened for reading are imported (or read from the cache) on a thread
// of their own while the window already shows their home page; the window
// adopts their catalogue when it is ready (TMainForm::CatalogueAdopted).
#include <QStringList>
#include <functional>
#include <memory>

class QObject;

namespace tv {

class Background;
class Collator;
class TAboutForm;
class TAddBaseForm;
class TBasesForm;
class TMainForm;
struct CommandLine;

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
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Null when files were named and none could be opened: nothing to show.
  TMainForm* mainForm() const noexcept { return mainForm_.get(); }
  TAddBaseForm* addBaseForm() const noexcept { return addBaseForm_.get(); }

 private:
  struct Loaded;
  void Adopt(Loaded& loaded);

  const Collator* listCollator_ = nullptr;
  // Receives the loaded catalogue on the window's thread; its end drops
  // what is still on the way.
  std::unique_ptr<QObject> receiver_;
  std::unique_ptr<Background> loading_;
  std::unique_ptr<TMainForm> mainForm_;
  std::unique_ptr<TAboutForm> aboutForm_;
  std::unique_ptr<TAddBaseForm> addBaseForm_;
  std::unique_ptr<TBasesForm> basesForm_;
};

}  // namespace tv
