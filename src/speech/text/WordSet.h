#pragma once

#include <initializer_list>
#include <string_view>
#include <unordered_set>

namespace tolvin::speech {

// A constant set of lower-case words given as string literals (the views stay valid for the
// whole program). Callers keep one in a function-local static, which builds it once, safely
// when two threads arrive at once.
class WordSet
{
public:
    WordSet(std::initializer_list<std::string_view> words) : m_words(words) {}

    bool contains(std::string_view word) const { return m_words.find(word) != m_words.end(); }
    std::size_t size() const { return m_words.size(); }

    template <typename F> void forEach(F&& f) const
    {
        for (std::string_view w : m_words)
            f(w);
    }

private:
    std::unordered_set<std::string_view> m_words;
};

} // namespace tolvin::speech
