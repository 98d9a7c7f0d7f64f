// Documents parked under keys while their images are elsewhere.
#include <zibedit/doc.h>

#include <algorithm>

namespace zibedit {

// An older document under the key goes first, which keeps keys unique. An unedited document is not
// stored, so the key then has no entry.
void DocStore::Park(uint64_t key, Doc&& doc) {
  Drop(key);
  if (doc.Edited()) docs_.emplace_back(key, std::move(doc));
}

void DocStore::Drop(uint64_t key) {
  docs_.erase(std::remove_if(docs_.begin(), docs_.end(), [&](const auto& e) { return e.first == key; }),
              docs_.end());
}

bool DocStore::Take(uint64_t key, Doc& out) {
  for (auto it = docs_.begin(); it != docs_.end(); ++it) {
    if (it->first != key) continue;
    out = std::move(it->second);
    docs_.erase(it);
    return true;
  }
  return false;
}

bool DocStore::Has(uint64_t key) const { return Peek(key) != nullptr; }

// The pointer leads into the vector and is good only until the next Park, Drop, Take or Prune.
const Doc* DocStore::Peek(uint64_t key) const {
  for (const auto& e : docs_)
    if (e.first == key) return &e.second;
  return nullptr;
}

void DocStore::Prune(const std::function<bool(uint64_t)>& keep) {
  if (!keep) return;  // no judge: nothing is thrown away
  // Runs backwards so that an erase shifts only entries already judged.
  for (std::size_t i = docs_.size(); i-- > 0;)
    if (!keep(docs_[i].first)) docs_.erase(docs_.begin() + static_cast<std::ptrdiff_t>(i));
}

std::size_t DocStore::Bytes() const {
  std::size_t n = 0;
  // Counts pixel bytes in use, not the buffers' capacity, marks or history.
  for (const auto& e : docs_) n += e.second.Base().px.size() + e.second.Clean().px.size();
  return n;
}

}  // namespace zibedit
