/*
 * Keeps entries in a list ordered by use and finds them through a hash index whose keys view the
 * words inside the list's nodes. Looking up or storing a word moves its node to the front, and
 * storing drops nodes from the back. One mutex covers both containers, which must change together.
 */
#include "dictionary/WordAnalysisCache.h"

namespace tolvin {

WordAnalysisCache::WordAnalysisCache(std::size_t capacity) : m_capacity(capacity) {}

std::optional<WordAnalysis> WordAnalysisCache::find(std::string_view word)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_index.find(word);
    if (found == m_index.end())
        return std::nullopt;
    // splice relinks the node without copying it, so the index's iterator and key stay valid.
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->second;
}

void WordAnalysisCache::store(std::string_view word, WordAnalysis analysis)
{
    std::lock_guard lock(m_mutex);
    if (const auto found = m_index.find(word); found != m_index.end()) {
        found->second->second = std::move(analysis);
        m_entries.splice(m_entries.begin(), m_entries, found->second);
        return;
    }
    m_entries.emplace_front(std::string(word), std::move(analysis));
    // The key must view the node's own string, because the caller's word may not outlive the call.
    m_index.emplace(std::string_view(m_entries.front().first), m_entries.begin());
    while (m_entries.size() > m_capacity) {
        // Erased before pop_back, which frees the text this key views.
        m_index.erase(std::string_view(m_entries.back().first));
        m_entries.pop_back();
    }
}

void WordAnalysisCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_index.clear();
    m_entries.clear();
}

std::size_t WordAnalysisCache::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

bool WordAnalysisCache::contains(std::string_view word) const
{
    std::lock_guard lock(m_mutex);
    return m_index.contains(word);
}

} // namespace tolvin
