#include "store_corpus.h"

#include <sched.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "Collation.h"
#include "Find.h"
#include "Lines.h"
#include "PlainAlgorithms.h"

namespace tv::bench {
namespace {

// splitmix64: tiny, and its sequence is fixed, unlike the standard
// distributions.
class Rng final {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }
  bool PerMille(unsigned p) { return Below(1000) < p; }

 private:
  std::uint64_t state_;
};

// The vocabulary, written here in UTF-8 and turned into Windows-1251 once.
struct Vocabulary {
  std::vector<std::string> categories, makers, lines, families, suffixes, extras, kinds, tails;
};

const Vocabulary& Words() {
  static const Vocabulary words = [] {
    auto cp = [](std::initializer_list<const char*> utf8) {
      std::vector<std::string> out;
      for (const char* s : utf8) out.push_back(Utf8ToCp1251(s));
      return out;
    };
    Vocabulary v;
    v.categories = cp({"Процессоры", "Материнские платы", "Видеокарты", "Оперативная память",
                       "Жёсткие диски", "Оптические приводы", "Звуковые карты", "Мониторы",
                       "Блоки питания", "Корпуса", "Системы охлаждения", "Сетевые адаптеры",
                       "Модемы", "Принтеры", "Сканеры", "Клавиатуры", "Мыши и манипуляторы",
                       "Ноутбуки", "Серверы", "Chipsets", "BIOS", "Overclocking", "Storage",
                       "Networking", "USB-устройства", "ИБП", "Коммутаторы", "Флэш-память",
                       "Контроллеры RAID", "TV-тюнеры"});
    v.makers = cp({"Intel", "AMD", "VIA", "SiS", "NVIDIA", "ATI", "Matrox", "S3", "3dfx", "ASUS",
                   "ASUSTeK", "Gigabyte", "MSI", "ABIT", "EPoX", "Chaintech", "Soltek",
                   "Albatron", "Leadtek", "Sapphire", "PowerColor", "Hercules", "Creative",
                   "Terratec", "Realtek", "C-Media", "Seagate", "Maxtor", "Western Digital",
                   "IBM", "Hitachi", "Samsung", "Fujitsu", "Quantum", "Kingston", "Corsair",
                   "Hynix", "Micron", "Transcend", "PQI", "Zalman", "Thermaltake",
                   "Cooler Master", "Titan", "GlacialTech", "FSP", "Chieftec", "InWin",
                   "D-Link", "3Com", "ZyXEL", "Acorp", "U.S. Robotics", "HP", "Epson", "Canon",
                   "Lexmark", "Mustek", "Genius", "Logitech", "A4Tech", "Microsoft", "Acer",
                   "Toshiba", "Аквариус", "Формоза", "Крафтвей", "Депо", "Рамек", "Ангстрем"});
    v.lines = cp({"Pro", "Office", "Home", "Архив", "старые модели", "новинки", "OEM", "Server"});
    v.families = cp({"GeForce", "Radeon", "Pentium", "Athlon", "Celeron", "Duron", "Sempron",
                     "Opteron", "Xeon", "Barracuda", "DiamondMax", "Caviar", "DeskStar",
                     "SpinPoint", "SoundBlaster", "Audigy", "Vortex", "Parhelia", "Savage",
                     "Voodoo", "nForce", "KT", "P4P", "A7N", "K8V", "SyncMaster", "FlatRon",
                     "DDR", "DDR2", "SDRAM", "ValueRAM", "HyperX", "Модель", "Линейка",
                     "Экспресс"});
    v.suffixes = cp({"GT", "Ultra", "XT", "Pro", "LE", "SE", "XL", "Deluxe", "rev. 1.1",
                     "rev. 2.0", "OEM", "Box", "Lite"});
    v.extras = cp({"128 МБ", "256 МБ", "512 МБ", "80 ГБ", "160 ГБ", "2,4 ГГц", "3,0 ГГц",
                   "7200 об/мин", "SATA", "AGP 8x", "PCI-E", "Socket 478", "Socket A",
                   "Socket 939", "(чёрный)", "(белый)", "с вентилятором", "без радиатора",
                   "Dual-Channel", "Hi-Speed"});
    v.kinds = cp({"Обзор", "Тестирование", "Разгон", "Драйверы для", "Характеристики",
                  "Review:", "FAQ по", "Сравнение", "Установка", "Неисправности", "Мини-обзор",
                  "Экспресс-тест", "Hands-on:", "Editor's choice:", "Прошивка", "Plug-n-Play:"});
    v.tails = cp({"", "", "", " и конкурентов", ": итоги", " в играх", " (перевод)"});
    return v;
  }();
  return words;
}

// Windows-1251 case: ASCII letters, А..Я / а..я, Ё / ё.
char UpperByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  if (b >= 0xE0) return static_cast<char>(b - 32);
  if (b == 0xB8) return static_cast<char>(0xA8);
  return c;
}
char LowerByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
  if (b >= 0xC0 && b <= 0xDF) return static_cast<char>(b + 32);
  if (b == 0xA8) return static_cast<char>(0xB8);
  return c;
}
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), UpperByte);
  return s;
}
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), LowerByte);
  return s;
}

// k distinct numbers below space (k <= space), in random order.
std::vector<std::size_t> PickDistinct(Rng& rng, std::size_t space, std::size_t k) {
  std::vector<std::size_t> out;
  out.reserve(k);
  while (out.size() < k) {
    const std::size_t x = rng.Below(space);
    if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
  }
  return out;
}

// Expected subtree size of a node at each depth; the fan-out of a level is
// its budget over the size of the level below, so every size keeps depth 4.
constexpr std::array<std::size_t, 5> kSubtree = {0, 766, 51, 5, 1};
constexpr std::size_t kMaxDepth = 4;

struct Node {
  std::uint32_t depth;
  std::string text;
  std::string value;
  bool hasEntry;
};

class Generator final {
 public:
  Generator(std::size_t size, std::uint64_t seed) : size_(size), rng_(seed * 0x2545F4914F6CDD1Dull + 7) {}

  std::vector<Node> Run() {
    const auto& w = Words();
    nodes_.reserve(size_);
    std::vector<std::string> roots = w.categories;
    SortSiblings(roots, 0);
    const std::size_t perRoot = size_ / roots.size();
    std::size_t left = size_;
    for (std::size_t r = 0; r < roots.size() && left > 0; ++r) {
      const std::size_t budget =
          r + 1 == roots.size() ? left : std::min(left, std::max<std::size_t>(perRoot, 1));
      Context ctx;
      ctx.category = r;
      Emit(0, roots[r], ctx);
      Children(1, budget - 1, ctx);
      left = size_ - nodes_.size();
    }
    return std::move(nodes_);
  }

 private:
  struct Context {
    std::size_t category = 0;
    std::string maker, series, model;
  };

  void Emit(std::uint32_t depth, const std::string& text, const Context& ctx) {
    Node node;
    node.depth = depth;
    node.text = text;
    char value[96];
    std::snprintf(value, sizeof value, "hw%03zu.chm::/c%02zu/d%u/p%07zu.htm",
                  (ctx.category * 37 + rng_.Below(40)) % 1000, ctx.category, depth,
                  nodes_.size());
    node.value = value;
    node.hasEntry = depth > 0 && !rng_.PerMille(20);
    nodes_.push_back(std::move(node));
  }

  // Siblings in ascending order of the text-list comparison of their whole
  // lines, equal ones dropped (the merge relies on this order).
  void SortSiblings(std::vector<std::string>& texts, std::uint32_t depth) {
    const std::string indent(depth, '\t');
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(texts.size());
    for (auto& t : texts) keyed.emplace_back(ListCollator().SortKey(indent + t), std::move(t));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    texts.clear();
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      if (i > 0 && keyed[i].first == keyed[i - 1].first) continue;
      texts.push_back(std::move(keyed[i].second));
    }
  }

  std::vector<std::string> Texts(std::uint32_t depth, std::size_t k, const Context& ctx) {
    const auto& w = Words();
    std::vector<std::string> out;
    out.reserve(k);
    switch (depth) {
      case 1: {
        const auto picks = PickDistinct(rng_, w.makers.size(), std::min(k, w.makers.size()));
        for (std::size_t j = 0; j < k; ++j) {
          std::string t = w.makers[picks[j % picks.size()]];
          if (j >= picks.size()) t += " " + w.lines[(j / picks.size() - 1) % w.lines.size()];
          if (j >= picks.size() * (w.lines.size() + 1)) t += " " + std::to_string(j);
          out.push_back(std::move(t));
        }
        break;
      }
      case 2: {
        const auto picks = PickDistinct(rng_, w.families.size() * 9900, k);
        for (std::size_t p : picks) {
          std::string t = w.families[p % w.families.size()];
          t += ' ';
          t += std::to_string(100 + p / w.families.size());
          if (rng_.PerMille(200)) t.insert(0, Utf8ToCp1251("Серия "));
          out.push_back(std::move(t));
        }
        break;
      }
      case 3: {
        const std::size_t space = w.suffixes.size() * (w.extras.size() + 1);
        const auto picks = PickDistinct(rng_, space, std::min(k, space));
        for (std::size_t j = 0; j < k; ++j) {
          const std::size_t p = picks[j % picks.size()];
          std::string t = ctx.maker + " " + ctx.series + " " + w.suffixes[p % w.suffixes.size()];
          const std::size_t extra = p / w.suffixes.size();
          if (extra > 0) t += " " + w.extras[extra - 1];
          if (j >= picks.size()) t += " v" + std::to_string(j / picks.size() + 1);
          if (rng_.PerMille(30)) t = Upper(std::move(t));
          out.push_back(std::move(t));
        }
        break;
      }
      default: {
        const auto picks = PickDistinct(rng_, w.kinds.size(), std::min(k, w.kinds.size()));
        for (std::size_t j = 0; j < k; ++j) {
          std::string t = w.kinds[picks[j % picks.size()]] + " " + ctx.model +
                          w.tails[rng_.Below(w.tails.size())];
          if (j >= picks.size()) t += Utf8ToCp1251(" (часть ") + std::to_string(j / picks.size() + 1) + ")";
          if (rng_.PerMille(30)) t = Upper(std::move(t));
          out.push_back(std::move(t));
        }
        break;
      }
    }
    return out;
  }

  // Adds the children of the node emitted last: budget nodes in all.
  void Children(std::uint32_t depth, std::size_t budget, const Context& ctx) {
    if (budget == 0 || depth > kMaxDepth) return;
    std::size_t k = budget;
    if (depth < kMaxDepth) {
      const std::size_t expected = kSubtree[depth];
      k = std::clamp<std::size_t>((budget + expected / 2) / expected, 1, budget);
    }
    std::vector<std::string> texts = Texts(depth, k, ctx);
    SortSiblings(texts, depth);
    k = texts.size();
    // What is left after the children themselves, shared out at random.
    std::vector<std::size_t> share(k, 0);
    if (depth < kMaxDepth) {
      std::vector<std::size_t> weight(k);
      for (auto& x : weight) x = 1 + rng_.Below(100);
      const std::size_t sum = std::accumulate(weight.begin(), weight.end(), std::size_t{0});
      std::size_t rest = budget - k, given = 0;
      for (std::size_t j = 0; j < k; ++j) {
        share[j] = j + 1 == k ? rest - given : rest * weight[j] / sum;
        given += share[j];
      }
    }
    for (std::size_t j = 0; j < k; ++j) {
      Context child = ctx;
      if (depth == 1) child.maker = texts[j];
      if (depth == 2) {
        static const std::string series = Utf8ToCp1251("Серия ");
        child.series = texts[j].starts_with(series) ? texts[j].substr(series.size()) : texts[j];
      }
      if (depth == 3) child.model = texts[j];
      Emit(depth, texts[j], child);
      Children(depth + 1, share[j], child);
    }
  }

  std::size_t size_;
  Rng rng_;
  std::vector<Node> nodes_;
};

std::string Join(const std::vector<std::string>& lines) {
  std::size_t total = 0;
  for (const auto& l : lines) total += l.size() + 2;
  std::string out;
  out.reserve(total);
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::unique_ptr<Corpus> Build(std::size_t size, std::uint64_t seed) {
  auto corpus = std::make_unique<Corpus>();
  corpus->size = size;
  std::vector<Node> nodes = Generator(size, seed).Run();
  Rng rng(seed ^ 0xC0FFEEull);

  std::string tree;
  tree.reserve(nodes.size() * 48);
  corpus->nodeTexts.reserve(nodes.size());
  for (const auto& n : nodes) {
    tree.append(n.depth, '\t');
    tree += n.text;
    tree += "\r\n";
    corpus->nodeTexts.push_back(n.text);
  }
  corpus->tree = std::move(tree);

  // One entry a node (bar a few), then names repeated in another case until
  // the index holds exactly size lines.
  std::vector<std::string> index;
  index.reserve(size);
  for (const auto& n : nodes) {
    if (n.hasEntry && index.size() < size) index.push_back(n.text + "=" + n.value);
  }
  while (index.size() < size) {
    const Node& n = nodes[rng.Below(nodes.size())];
    std::string name = rng.PerMille(500) ? Upper(n.text) : Lower(n.text);
    index.push_back(name + "=" + nodes[rng.Below(nodes.size())].value);
  }
  corpus->indexNodeOrder = Join(index);

  std::vector<std::string> shuffled = index;
  for (std::size_t i = shuffled.size(); i > 1; --i) std::swap(shuffled[i - 1], shuffled[rng.Below(i)]);
  corpus->indexShuffled = Join(shuffled);

  std::vector<std::pair<std::string, std::size_t>> keyed;
  keyed.reserve(index.size());
  for (std::size_t i = 0; i < index.size(); ++i) keyed.emplace_back(ListCollator().SortKey(index[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(index.size());
  for (const auto& k : keyed) sorted.push_back(index[k.second]);
  corpus->indexSorted = Join(sorted);

  corpus->version = Join({Utf8ToCp1251("База Torvane: статьи об оборудовании, выпуск ") +
                              std::to_string(seed),
                          Utf8ToCp1251("Узлов: ") + std::to_string(nodes.size()),
                          "Build " + std::to_string(2000 + seed)});

  for (int i = 0; i < 1024; ++i) {
    const std::string& text = nodes[rng.Below(nodes.size())].text;
    const std::size_t kind = rng.Below(100);
    if (kind < 85) corpus->lookupNames.push_back(text);
    else if (kind < 95) corpus->lookupNames.push_back(Lower(text));
    else corpus->lookupNames.push_back(text + Utf8ToCp1251(" (нет в указателе)"));
  }

  std::string near = nodes[nodes.size() * 3 / 4].text;
  if (near.size() > 4) near.erase(near.size() / 2, 1);
  for (char& c : near) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  corpus->findNear = near;
  corpus->findWord = "geforce";
  corpus->findLoose = Utf8ToCp1251("как разогнать видеокарту без перегрева");
  return corpus;
}

}  // namespace

const Collator& ListCollator() {
  static const Collator collator(Collator::Strength::Secondary, "ru_RU");
  return collator;
}

const Corpus& CorpusOf(std::size_t size, std::uint64_t seed) {
  static std::mutex mutex;
  static std::map<std::pair<std::size_t, std::uint64_t>, std::unique_ptr<Corpus>> cache;
  std::lock_guard lock(mutex);
  auto& slot = cache[{size, seed}];
  if (!slot) slot = Build(size, seed);
  return *slot;
}

std::vector<std::string_view> CutLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  ForEachLine(bytes, [&lines](std::string_view line) { lines.push_back(line); });
  return lines;
}

std::vector<std::string> LiteralSortedLoad(std::string_view bytes, const Collator& collator) {
  plain::PlainList list{collator, Duplicates::Ignore, true, {}};
  for (std::string_view s : CutLines(bytes)) list.Add(std::string(s));
  return std::move(list.lines);
}

std::string LiteralValueOf(const std::vector<std::string>& lines, std::string_view name,
                           const Collator& collator) {
  return plain::ValueOf(lines, name, collator);
}

LiteralChoice LiteralFind(const std::vector<std::string_view>& texts, std::string_view search) {
  if (texts.empty()) return {};
  const FindChoice choice = plain::FindScan(texts, search);
  return LiteralChoice{choice.score, choice.index};
}

OneCore::OneCore() : saved_(sizeof(cpu_set_t)) {
  cpu_set_t now;
  CPU_ZERO(&now);
  if (sched_getaffinity(0, sizeof now, &now) != 0) return;
  std::memcpy(saved_.data(), &now, sizeof now);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &now)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    break;
  }
  if (!pinned_) throw std::runtime_error("cannot pin the benchmark to one CPU");
}

OneCore::~OneCore() {
  if (!pinned_) return;
  cpu_set_t old;
  std::memcpy(&old, saved_.data(), sizeof old);
  sched_setaffinity(0, sizeof old, &old);
}

}  // namespace tv::bench
