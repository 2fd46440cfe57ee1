/*
 * Tests a letter tree for dictionary lookups: insert() walks or creates one child per letter slot,
 * and hasWord() and hasPrefix() follow the same slots back. Characters without a slot are treated
 * differently by the two sides.
 */
#include "dictionary/TrieNode.h"

#include <gtest/gtest.h>

using namespace tolvin;

TEST(TrieNode, CharactersWithoutSlotAreSkippedOnInsertButNotOnLookup)
{
    // insert() drops the apostrophe and the hyphens, so the words are stored as "dont" and
    // "rocknroll". A lookup fails at such a character instead of skipping it.
    TrieNode root;
    root.insert("don't");
    root.insert("rock-n-roll");
    EXPECT_TRUE(root.hasWord("dont"));
    EXPECT_FALSE(root.hasWord("don't"));
    EXPECT_TRUE(root.hasWord("rocknroll"));
    EXPECT_FALSE(root.hasWord("rock-n-roll"));
    EXPECT_TRUE(root.hasPrefix("rockn"));
    EXPECT_FALSE(root.hasPrefix("rock-"));
}

TEST(TrieNode, LettersAreCaseInsensitiveIncludingYo)
{
    TrieNode root;
    root.insert("Ёлка");
    root.insert("Hello");
    EXPECT_TRUE(root.hasWord("ёлка"));
    EXPECT_TRUE(root.hasWord("ЁЛКА"));
    // "ё" has its own slot and is not folded into "е".
    EXPECT_FALSE(root.hasWord("елка"));
    EXPECT_TRUE(root.hasWord("HELLO"));
    EXPECT_TRUE(root.hasPrefix("hel"));
    EXPECT_FALSE(root.hasWord("hel"));
}

TEST(TrieNode, EmptyWordsAreNeverFound)
{
    TrieNode root;
    root.insert("");
    root.insert("a");
    EXPECT_FALSE(root.hasPrefix(""));
    EXPECT_FALSE(root.hasWord(""));
    EXPECT_TRUE(root.hasWord("A"));
    // A lone 0xFF byte is not valid UTF-8, and the lookup simply finds nothing.
    EXPECT_FALSE(root.hasWord("\xFF"));
}

TEST(TrieNode, SlotsCoverLatinCyrillicAndYo)
{
    EXPECT_EQ(TrieNode::slotOf(U'a'), 0);
    EXPECT_EQ(TrieNode::slotOf(U'Z'), 25);
    // The 32 Cyrillic letters without "ё" fill slots 32 to 63, so "я" is 32 + 31 = 63, and "ё"
    // follows at 64. Both letter cases share a slot, and -1 means there is none.
    EXPECT_EQ(TrieNode::slotOf(U'а'), 32);
    EXPECT_EQ(TrieNode::slotOf(U'Я'), 63);
    EXPECT_EQ(TrieNode::slotOf(U'ё'), 64);
    EXPECT_EQ(TrieNode::slotOf(U'Ё'), 64);
    EXPECT_EQ(TrieNode::slotOf(U'-'), -1);
    EXPECT_EQ(TrieNode::slotOf(U'é'), -1);
}
