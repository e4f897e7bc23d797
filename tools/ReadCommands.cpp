// info, dump, list: looking into a catalogue without changing it.
#include <algorithm>
#include <ostream>
#include <string>

#include "Catalogue.h"
#include "Collation.h"
#include "Commands.h"
#include "TextList.h"
#include "ViewerCatalogue.h"
#include "Visible.h"

namespace tv::tvd {

// Looks into a catalogue without changing it: its streams with sizes and line counts, one stream's
// raw bytes, or one stream's lines as the viewer holds them. Each command opens the catalogue for
// itself and shares no state with the others. The raw dump does no text conversion, while the
// printed lines pass through a TextList and are converted for the terminal.
Syntax InfoSyntax() { return {1, 1, {}, {}}; }

int RunInfo(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  const Collator collator(Collator::Strength::Secondary);
  TextList lines(collator);
  io.out << "stream\tbytes\tlines\n";
  for (const StreamInfo& s : catalogue->Streams()) {
    // Line counts as a plain list loads them: NUL ends the text.
    catalogue->ReadInto(s.name, lines);
    io.out << VisibleText(s.name) << '\t' << s.size << '\t' << lines.Size() << '\n';
  }
  // Loaded by the viewer's rules for "Version", so repeated lines can make this list shorter than
  // the plain count above.
  TextList versions(collator);
  LoadViewerList("Version", catalogue->ReadStream("Version"), versions);
  io.out << "\nversion lines:\n";
  for (const std::string_view line : versions.Lines()) io.out << ToTerminal(line) << '\n';
  return kExitOk;
}

Syntax DumpSyntax() { return {2, 2, {}, {}}; }

int RunDump(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  const std::string bytes = catalogue->ReadStream(args.positional[1]);
  // Written by length, so NUL bytes inside the stream do not cut it short.
  io.out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return kExitOk;
}

Syntax ListSyntax() { return {2, 2, {}, {}}; }

int RunList(const Args& args, Io& io) {
  const auto catalogue = Catalogue::Open(args.positional[0]);
  const std::string& stream = args.positional[1];
  const Collator collator(Collator::Strength::Secondary);
  TextList lines(collator);
  LoadViewerList(stream, catalogue->ReadStream(stream), lines);
  std::string text;
  // The loop variable is a copy of the view, so remove_prefix leaves the list alone. "\t\tAbc" in
  // the Tree gives 2 levels and the text "Abc"; for a line of TABs only, the search returns npos
  // and min brings it down to the line's length.
  for (std::string_view line : lines.Lines()) {
    // The Tree's leading TABs are its levels: format, not text.
    const std::size_t levels = stream == "Tree" ? std::min(line.find_first_not_of('\t'), line.size()) : 0;
    text.append(levels, '\t');
    line.remove_prefix(levels);
    text += ToTerminal(line);
    text += '\n';
  }
  io.out << text;
  return kExitOk;
}

}  // namespace tv::tvd
