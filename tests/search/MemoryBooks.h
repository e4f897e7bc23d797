#pragma once
// Books held in memory for the search tests: pages given as HTML text, read
// through the same BookReader interface the CHM books use.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Books.h"
#include "SearchIndex.h"
#include "TempFolder.h"

namespace searchtest {

struct MemoryBook {
  std::string title;
  std::uint32_t lcid = 0x409;
  std::map<std::string, std::string> pages;  // "/name.htm" -> HTML bytes
};

class MemoryLibrary final : public tv::BookOpener {
 public:
  // Called before each page is read (name, page index in the book).
  std::function<void(const std::string& book, std::size_t page)> onRead;

  // Adds or replaces a book; its "file" changes (mtime moves on).
  void Put(const std::string& name, MemoryBook book) {
    books_[name] = std::move(book);
    ++mtime_[name];
  }
  void Remove(const std::string& name) { books_.erase(name); }

  // The catalogue view of every book held now.
  tv::CatalogueBooks Catalogue() const {
    tv::CatalogueBooks c;
    for (const auto& [name, book] : books_) {
      tv::BookFile entry;
      entry.name = name;
      entry.path = "/memory/" + name;
      entry.size = static_cast<std::int64_t>(book.pages.size());
      entry.mtime = mtime_.at(name);
      c.books.push_back(entry);
    }
    return c;
  }

  std::unique_ptr<tv::BookReader> Open(const tv::BookFile& entry, unsigned) const override;

 private:
  std::map<std::string, MemoryBook> books_;
  std::map<std::string, std::int64_t> mtime_;
};

class MemoryReader final : public tv::BookReader {
 public:
  MemoryReader(const MemoryLibrary& library, std::string name, MemoryBook book)
      : library_(library), name_(std::move(name)), book_(std::move(book)) {
    for (const auto& [page, html] : book_.pages) names_.push_back(page);
  }
  std::vector<std::string> Pages() const override { return names_; }
  std::optional<std::string> Read(const std::string& page, unsigned) const override {
    const auto it = book_.pages.find(page);
    if (it == book_.pages.end()) return std::nullopt;
    if (library_.onRead)
      library_.onRead(name_, static_cast<std::size_t>(std::distance(book_.pages.begin(), it)));
    return it->second;
  }
  std::string Title() const override { return book_.title; }
  std::uint32_t Language() const override { return book_.lcid; }

 private:
  const MemoryLibrary& library_;
  std::string name_;
  MemoryBook book_;
  std::vector<std::string> names_;
};

inline std::unique_ptr<tv::BookReader> MemoryLibrary::Open(const tv::BookFile& entry, unsigned) const {
  const auto it = books_.find(entry.name);
  if (it == books_.end()) throw std::runtime_error("no such book");
  return std::make_unique<MemoryReader>(*this, entry.name, it->second);
}

// A page with a title and a body paragraph.
inline std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body><p>" + body +
         "</p></body></html>";
}

using TempDir = tvtest::TempFolder;

// The addresses of a result list, best first.
inline std::vector<std::string> Pages(const std::vector<tv::SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.page);
  return out;
}

}  // namespace searchtest
