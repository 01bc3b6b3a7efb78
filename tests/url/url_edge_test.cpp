// What the shared test data cannot show: raw bytes that are not UTF-8 (the data is JSON, so
// always well-formed), and domains of the kinds an IDNA2008 implementation gets wrong, which
// the data covers thinly.
#include <gtest/gtest.h>

#include <string>

#include "url/percent_encoding.h"
#include "url/url.h"
#include "wpt_data.h"

namespace qv::url {
namespace {

using namespace std::string_literals;

std::string href_of(std::string_view input) {
  const auto url = Url::parse(input);
  return url ? url->href() : "(failure)";
}

TEST(UrlEdge, InvalidUtf8IsTakenAsReplacementCharacter) {
  EXPECT_EQ(href_of("http://example.com/\xFF?\xC3#\xE2\x82"),
            "http://example.com/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
  EXPECT_EQ(href_of("sc:\xF0\x9F"), "sc:%EF%BF%BD");
}

TEST(PercentEncode, AllButUnreservedKeepsOnlyTheUnreservedBytes) {
  const struct {
    std::string bytes;
    std::string encoded;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"{\"}", "%7B%22%7D"},
      {"é", "%C3%A9"},
      {" %/\x7f", "%20%25%2F%7F"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"!*'();:@&=+$,?#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%3F%23%5B%5D"},
      {"@[`{", "%40%5B%60%7B"},
  };
  for (const auto& c : cases) {
    std::string out;
    detail::percent_encode_into(out, c.bytes, detail::kAllButUnreservedSet);
    EXPECT_EQ(out, c.encoded) << c.encoded;
  }
}

TEST(UrlEdge, InvalidUtf8InHostFails) {
  EXPECT_FALSE(Url::parse("http://exa\xFFmple.com/"));
  EXPECT_FALSE(Url::parse("http://exa%FFmple.com/"));
}

TEST(UrlEdge, NulInsideNonAsciiHostFails) {
  EXPECT_FALSE(Url::parse("http://\xC3\xA9x%00y.com/"));
  EXPECT_FALSE(Url::parse("http://\xC3\xA9x\0y.com/"s));
}

// CheckHyphens is off: hyphens anywhere in a label, the third and fourth places included.
TEST(UrlEdge, HyphensAreAllowedInInternationalLabels) {
  QV_NEEDS_DOMAIN_MAPPING();
  EXPECT_EQ(href_of("http://-x-\xC3\xB1.com/"), "http://xn---x--9ma.com/");
  EXPECT_EQ(href_of("http://ab--\xC3\xB1/"), "http://xn--ab---jqa/");
  EXPECT_EQ(href_of("http://\xC3\x9F-/"), "http://xn----pfa/");  // "ß-", nontransitional
  // And their A-labels read back as themselves.
  EXPECT_EQ(href_of("http://xn\xCF\xBB-/"), "http://xn--xn--55c/");
  EXPECT_EQ(href_of("http://XN--XN--55C/"), "http://xn--xn--55c/");
}

// Labels that no IDNA2008 implementation writes still read back as themselves: past 63
// bytes, and Punycode with ASCII symbols in it.
TEST(UrlEdge, HyphenatedLabelsReadBack) {
  QV_NEEDS_DOMAIN_MAPPING();
  const struct {
    std::string input, href;
  } cases[] = {
      {"http://-" + std::string(60, 'q') + "\xC3\xB1/",
       "http://xn---" + std::string(60, 'q') + "-60f/"},
      {"http://\xD2\xA5n--&x/", "http://xn--n--&x-5gf/"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href);
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
}

// The addresses the shell itself reads: ASCII, and parsed without any domain mapping.
TEST(UrlEdge, TheShellsOwnAddressesParse) {
  const struct {
    const char* input;
    const char* href;  // nullptr: the URL does not parse
  } cases[] = {
      {"http://127.0.0.1:4321", "http://127.0.0.1:4321/"},
      {"http://127.0.0.1:4321/ui?x=1#f", "http://127.0.0.1:4321/ui?x=1#f"},
      {"https://NodeJS.org/en/download", "https://nodejs.org/en/download"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"loomery://localhost/index.html", "loomery://localhost/index.html"},
      {"http://127.0.0.1:70000/", nullptr},
      {"http://exa mple.com/", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(href_of(c.input), c.href ? c.href : "(failure)") << c.input;
}

// One domain of each family a differential run against another engine found wrong when the
// IDNA step followed IDNA2008 rather than UTS #46.
TEST(UrlEdge, DomainsAsUts46MapsThem) {
  QV_NEEDS_DOMAIN_MAPPING();
  const struct {
    const char* input;
    const char* href;  // nullptr: the URL does not parse
  } cases[] = {
      // Dots that come out of the mapping separate labels.
      {"ftp://-\xEF\xBD\xA1/", "ftp://-./"},
      // ASCII symbols beside non-ASCII: UseSTD3ASCIIRules is off.
      {"http://$\xCE\xA3/", "http://xn--$-0mb/"},
      // No DNS length limit.
      {"http://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC3\xA9/",
       "http://xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-9eg/"},
      // Hyphens where IDNA2008 refuses them: CheckHyphens is off.
      {"http://-\xC3\x9F/", "http://xn----qfa/"},
      {"http://aa--\xC3\xA9/", "http://xn--aa---epa/"},
      // Valid in UTS #46, refused or unknown to IDNA2008 tables.
      {"http://\xD9\x80/", "http://xn--chb/"},           // U+0640 ARABIC TATWEEL
      {"http://\xD8\x8F/", "http://xn--xfb/"},           // U+060F
      {"http://\xF0\x9F\xAB\xA8/", "http://xn--929h/"},  // U+1FAE8, Unicode 15.0
      // The Bidi rule: European and Arabic-Indic digits mixed in a right-to-left label, and
      // an ASCII label of a Bidi domain that does not start with a letter.
      {"ftp://\xD8\xAA\xD9\xA01/", nullptr},
      {"ws://\xD7\x93\xD7\x90.1a/", nullptr},
      // An A-label beside non-ASCII is decoded and checked: U+2100 is mapped, so never valid.
      {"http://\xC3\xA9.xn--z1g/", nullptr},
      // A fullwidth percent sign maps to a forbidden domain code point.
      {"http://\xC3\xA9.\xEF\xBC\x85"
       "41/",
       nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(href_of(c.input), c.href ? c.href : "(failure)") << c.input;
}

// UTS #46 has no CONTEXTO rules: a middle dot is fine without an "l" on both sides.
TEST(UrlEdge, MiddleDotNeedsNoContext) {
  QV_NEEDS_DOMAIN_MAPPING();
  EXPECT_EQ(href_of("http://a\xC2\xB7l/"), "http://xn--al-0ea/");
}

// An all-ASCII domain is only lowercased, whatever its "xn--" labels hold; beside non-ASCII,
// the same labels are decoded and checked.
TEST(UrlEdge, AsciiDomainsAreOnlyLowercased) {
  EXPECT_EQ(href_of("http://xn--/"), "http://xn--/");
  EXPECT_EQ(href_of("http://xn--abc-/"), "http://xn--abc-/");
  EXPECT_EQ(href_of("http://A.xn--Z1G/"), "http://a.xn--z1g/");
  EXPECT_EQ(href_of("http://XN--N3H.com/"), "http://xn--n3h.com/");
  QV_NEEDS_DOMAIN_MAPPING();
  EXPECT_EQ(href_of("http://\xC3\xA9.xn--a/"), "(failure)");
  EXPECT_EQ(href_of("http://\xC3\xA9.XN--N3H/"), "http://xn--9ca.xn--n3h/");
}

}  // namespace
}  // namespace qv::url
