/*
 * Tests the text-matching helpers that pull content out of fetched HTML without a parser. They
 * remove elements, take the first element's inner html, find an element by class token, read
 * quoted attributes, decode entities and turn fragments into tidy text. Because they match raw
 * text, the cases pin down their handling of letter case, nesting, unclosed tags and partial
 * entities.
 */
#include "web_search/html_text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace orvek::web_search {
namespace {

// An element runs from its opening tag to the first matching closing tag after it, whatever the
// case. In "<i>a<i>b</i>c</i>" the text "<i>a<i>b</i>" goes and "c</i>" stays. An opening with no
// closing tag after it is left in place, and "<styles>" shows that an opening whose name only
// starts with the wanted one is removed as well.
TEST(RemoveElements, DropsEveryClosedElementWhateverTheCase) {
  EXPECT_EQ(remove_elements("a<script>x()</script>b<SCRIPT src=1>y</Script>c", "script"), "abc");
  EXPECT_EQ(remove_elements("keep<style>s</style><styles>t</style>end", "style"), "keepend");  // longer names too
  EXPECT_EQ(remove_elements("<b>x</b>-<b>y</b>", "b"), "-");
  EXPECT_EQ(remove_elements("<i>a<i>b</i>c</i>", "i"), "c</i>");  // nesting is not counted
  EXPECT_EQ(remove_elements("before<script>never closed", "script"), "before<script>never closed");
  EXPECT_EQ(remove_elements("a<script>1</script>b<script>2", "script"), "ab<script>2");
}

// Gives the text between the first opening tag and its closing tag, and nullopt when the element
// is absent, never closed, or its opening tag never ends.
TEST(ElementInner, TheFirstClosedElement) {
  EXPECT_EQ(element_inner("x<ARTICLE class=a>in <b>side</b></article>y", "article"), "in <b>side</b>");
  EXPECT_EQ(element_inner("<main>no article</main>", "article"), std::nullopt);
  EXPECT_EQ(element_inner("<article>never closed", "article"), std::nullopt);
  EXPECT_EQ(element_inner("<article never ends", "article"), std::nullopt);
}

// The token must be a whole space-separated entry of a quoted class value, in either quote style,
// and the opening tag comes back with it; "result__a2" is not a match.
TEST(FindClassElement, FindsTheTokenAsAWholeClass) {
  const auto single = find_class_element(R"(<p>x</p><a class="result__a" href="/u">Title</a>)", "result__a");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->opening_tag, R"(<a class="result__a" href="/u">)");
  EXPECT_EQ(single->inner, "Title");

  const auto listed = find_class_element(R"(<h2 class='big result__a x'>T<b>!</b></h2>)", "result__a");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->inner, "T<b>!</b>");

  EXPECT_FALSE(find_class_element(R"(<a class="result__a2">T</a>)", "result__a"));
  EXPECT_FALSE(find_class_element("result__a ", "result__a"));  // at the very start
  EXPECT_FALSE(find_class_element(R"(no tag "result__a" here)", "result__a"));

  // An occurrence inside a closing tag is passed over; without a closing tag the inner
  // html runs to the end.
  const auto after_closing = find_class_element(R"(</x "t"><div class="t">rest)", "t");
  ASSERT_TRUE(after_closing);
  EXPECT_EQ(after_closing->opening_tag, R"(<div class="t">)");
  EXPECT_EQ(after_closing->inner, "rest");
  // A "<" that opens no name sends the search on.
  EXPECT_FALSE(find_class_element(R"(< "t" "t" >)", "t"));
}

// The name is found as plain text followed by =, so data-href answers for href. A quote that never
// closes, or a value with no quotes, gives nullopt.
TEST(QuotedAttribute, DoubleThenSingleQuotes) {
  EXPECT_EQ(quoted_attribute(R"(<a href="/x" title='t'>)", "href"), "/x");
  EXPECT_EQ(quoted_attribute("<a href='/x'>", "href"), "/x");
  EXPECT_EQ(quoted_attribute(R"(<a href="/x>)", "href"), std::nullopt);
  EXPECT_EQ(quoted_attribute(R"(<a data-href="/d">)", "href"), "/d");  // matched as plain text
  EXPECT_EQ(quoted_attribute("<a href=/x>", "href"), std::nullopt);
}

// <br> separates words while <b> and <i> join their neighbours directly. Runs of white space
// shrink to one space, spaces before ",", "." and ")" are removed, and a stray ">" is dropped.
// Entities are decoded after tags are gone, so &lt;b&gt; stays as the text "<b>".
TEST(HtmlFragmentText, DropsTagsDecodesAndTidiesSpaces) {
  EXPECT_EQ(html_fragment_text("<b>Hello</b><br>world<i>!</i>"), "Hello world!");
  EXPECT_EQ(html_fragment_text("two&nbsp;words"), "two words");
  EXPECT_EQ(html_fragment_text("a <b>b</b> , c ( d ) ."), "a b, c ( d).");
  EXPECT_EQ(html_fragment_text("x > y"), "x y");
  EXPECT_EQ(html_fragment_text("&lt;b&gt;kept&lt;/b&gt;"), "<b>kept</b>");
  EXPECT_EQ(html_fragment_text("<p>\n \t</p>"), "");
}

// Only lt, gt, amp, quot, apos, nbsp and decimal or hex numeric references are decoded, and
// leading zeros are allowed. Unknown or upper-case names, a missing semicolon, empty or
// non-numeric digits, surrogates and values above the Unicode maximum are all kept as written.
TEST(DecodeHtmlEntities, KnownEntitiesOnly) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"&lt;&gt;&amp;&quot;&apos;&#39;&nbsp;", "<>&\"'' "},
      {"&trade; stays", "&trade; stays"},
      {"&#1575; &#x627; &#X627;", "ا ا ا"},
      {"AT&T and R&D", "AT&T and R&D"},
      {"&#xD800; &#55296;", "&#xD800; &#55296;"},  // surrogates
      {"&#x110000; &#1114112;", "&#x110000; &#1114112;"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#00065;", "A"},
      {"&#;&#x;&#12a;&AMP;&;", "&#;&#x;&#12a;&AMP;&;"},
      {"&a&amp;", "&a&"},  // the rest is scanned again after an unknown name
      {"tail &amp", "tail &amp"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_html_entities(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace orvek::web_search
