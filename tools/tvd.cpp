// tvd: inspects, builds, merges and checks catalogue files from the shell.
#include <array>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "Cli.h"
#include "Commands.h"
#include "ProcessStart.h"
#include "Visible.h"

namespace tv::tvd {
namespace {

// Runs one command from the shell: the first word is looked up in a table, the rest are parsed by
// that command's syntax, and its run function works on the streams it is given. The table also
// supplies the usage list and the help of each command, so an entry's synopsis and help have to be
// kept in step with its syntax function by hand. Exceptions from parsing and running end in one
// place, where they become a message on standard error and an exit code. Standard output is
// buffered, so it is flushed before such a message and tested again before the program ends.
constexpr std::array kCommands = {
    Command{"info", "FILE", "Lists the streams with their sizes in bytes and their line counts,\n"
                            "then the version lines.",
            InfoSyntax, RunInfo},
    Command{"dump", "FILE STREAM", "Writes the raw bytes of a stream to standard output.", DumpSyntax,
            RunDump},
    Command{"list", "FILE STREAM",
            "Prints the lines of a stream as the viewer holds them: \"Index\" and \"Version\"\n"
            "sorted with duplicates dropped, any other stream as it stands.",
            ListSyntax, RunList},
    Command{"tree", "FILE [--sorted]",
            "Prints the outline as the viewer's tree holds it after loading, one node a line,\n"
            "one TAB per depth. --sorted: after the sort a selection change does.\n"
            "A level error is reported after the nodes loaded before it.",
            TreeSyntax, RunTree},
    Command{"lookup", "FILE NAME",
            "Prints the address a click on a node with text NAME shows:\n"
            "\"ms-its:\" and the index value, or \"about:blank\".",
            LookupSyntax, RunLookup},
    Command{"find", "FILE TEXT [--sorted]",
            "Prints the node the find selects for TEXT as SCORE<TAB>INDEX<TAB>TEXT<TAB>ADDRESS,\n"
            "INDEX being its depth-first number. --sorted: over the sorted tree.",
            FindSyntax, RunFind},
    Command{"similarity", "A B", "Prints the similarity score (0 to 100) of A against B, as given.",
            SimilaritySyntax, RunSimilarity},
    Command{"create", "OUT --version F --index F --tree F [--utf8] [--force]",
            "Writes a catalogue from three text files (\"-\" reads standard input, for one of\n"
            "them at most); line breaks become CR LF. --utf8: the files are UTF-8 rather than\n"
            "Windows-1251. --force: replace an existing OUT.",
            CreateSyntax, RunCreate},
    Command{"merge", "MAIN PACK",
            "Adds the catalogue pack PACK to MAIN, as the add-pack window does, unless PACK\n"
            "fails check. Warns when PACK's texts name other pages than MAIN's.",
            MergeSyntax, RunMerge},
    Command{"import",
            "OUT BOOK.chm [BOOK.chm ...] [--against MAIN] [--version TEXT] [--strict] [--force]",
            "Writes a catalogue pack of CHM books: per book its title and its contents, every\n"
            "node linked to a page; its keywords are index lines. Two nodes share a text only\n"
            "for the same page. --against MAIN: nor with MAIN's index names. --version TEXT:\n"
            "the one version line, else \"TITLE (BOOK.chm)\" per book. --force: replace OUT.\n"
            "A book that cannot be read is named with the reason and the others are written\n"
            "(exit 1); --strict: then nothing is written. Prints a summary line per book;\n"
            "warnings go to standard error.",
            ImportSyntax, RunImport},
    Command{"check", "FILE",
            "Reports what would trouble a user, one STREAM:LINE: message a line;\n"
            "exits with 1 when it finds anything.",
            CheckSyntax, RunCheck},
    Command{"index", "CATALOGUE [--rebuild]",
            "Brings the full-text index of every page of the catalogue's books up to date\n"
            "(the viewer's index, in the user's cache) and prints books, pages, text size\n"
            "and seconds. --rebuild: start from an empty index.",
            IndexSyntax, RunIndex},
    Command{"search", "CATALOGUE QUERY [--limit N]",
            "Searches the text of every page of the catalogue's books (updating the index\n"
            "first) and prints SCORE<TAB>ADDRESS<TAB>TITLE<TAB>SNIPPET a line, best first;\n"
            "matched words in the snippet are in [brackets]. SCORE: 1 to 100. N: 20.\n"
            "QUERY: words (all required), \"a phrase\", prefix*, -excluded, a OR b;\n"
            "a QUERY beginning with a dash goes after \"--\".\n"
            "Exits with 1 when nothing is found.",
            SearchSyntax, RunSearch},
};

// Takes the stream as a parameter because requested help goes to standard output, while usage
// shown after a mistake goes to standard error and stays out of piped results.
void PrintUsage(std::ostream& os) {
  os << "usage: tvd COMMAND [ARGS]   (tvd COMMAND --help for more)\n"
        "Texts on the terminal are UTF-8; catalogues hold Windows-1251.\n"
        "Exit status: 0 success, 1 failure or problems found, 2 bad usage.\n\ncommands:\n";
  for (const Command& c : kCommands) os << "  tvd " << c.name << ' ' << c.synopsis << '\n';
}

void PrintCommandHelp(const Command& c, std::ostream& os) {
  os << "usage: tvd " << c.name << ' ' << c.synopsis << "\n\n" << c.help << '\n';
}

// Deals with an empty command line, general help and unknown names first, then parses and runs the
// command found. It returns the exit code instead of ending the process, so that main can still
// check standard output.
int Main(const std::vector<std::string>& words, Io& io) {
  if (words.empty()) {
    PrintUsage(io.err);
    return kExitUsage;
  }
  // Recognised only as the first word. In "tvd list --help" the option reaches ParseArgs and
  // brings up the help of list alone.
  if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    PrintUsage(io.out);
    return kExitOk;
  }
  // Still null after the loop when no name matched. The loop does not stop at a match, so the last
  // one would win; this makes no difference as long as the names in the table are unique.
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (c.name == words[0]) command = &c;
  if (command == nullptr) {
    io.err << "tvd: unknown command \"" << words[0] << "\"\n";
    PrintUsage(io.err);
    return kExitUsage;
  }
  try {
    // words is not empty here, so begin() + 1 is valid, and for a lone command name it gives an
    // empty list. Parsing sits inside the try block so that a bad option is answered with this
    // command's synopsis.
    const Args args = ParseArgs({words.begin() + 1, words.end()}, command->syntax());
    // Answered before run is called, so asking for help opens no catalogue and writes no file.
    if (args.help) {
      PrintCommandHelp(*command, io.out);
      return kExitOk;
    }
    const int rc = command->run(args, io);
    io.out.flush();
    return rc;
  } catch (const UsageError& e) {
    // This handler has to stand before the one for std::exception: handlers are tried in order,
    // and the general one would return exit code 1 without the synopsis.
    io.out.flush();
    io.err << "tvd: " << VisibleText(e.what()) << "\nusage: tvd " << command->name << ' ' << command->synopsis
           << '\n';
    return kExitUsage;
  } catch (const std::exception& e) {
    // Sends out what the command printed before it failed, such as the partial outline of tree, so
    // that it appears ahead of the error message.
    io.out.flush();
    io.err << "tvd: " << VisibleText(e.what()) << '\n';
    return kExitFailure;
  }
}

}  // namespace

}  // namespace tv::tvd

int main(int argc, char** argv) {
  tv::PrepareProgram("tvd");
  // Has to come before the first input or output on the standard streams. From here on the C++
  // streams may buffer apart from C stdio, so output through printf could appear out of order with
  // std::cout.
  std::ios::sync_with_stdio(false);
  // Leaves out argv[0], the program's name, so that words[0] is the command.
  std::vector<std::string> words(argv + 1, argv + argc);
  // Io refers to the global streams themselves; the progress display of the search commands
  // compares the address of io.err with that of std::cerr.
  tv::tvd::Io io{std::cin, std::cout, std::cerr};
  const int rc = tv::tvd::Main(words, io);
  std::cout.flush();
  // An error such as a full disk may show only when buffered bytes are really written, so the
  // state is read after the flush. A failure here replaces whatever code Main returned, success
  // included.
  if (std::cout.fail()) {
    std::cerr << "tvd: cannot write to standard output\n";
    return tv::tvd::kExitFailure;
  }
  return rc;
}
