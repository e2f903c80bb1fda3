#include "app/ResourceProvider.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "regions/PeakFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;

namespace
{
juce::String textOf (const std::optional<ResourceProvider::Resource>& resource)
{
    if (! resource.has_value())
        return "<none>";
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (resource->data.data()), static_cast<int> (resource->data.size()));
}

// The size is counted without the terminating zero, so an empty text gives a file of 0 bytes,
// which is how empty.png is made.
CompiledFile compiled (const char* name, const char* text)
{
    return { name, text, static_cast<int> (std::strlen (text)) };
}

// Members are initialised in the order they are declared, and the provider's initialiser uses the
// two above it: folders() reads root, and snapshots is passed in. Moving provider higher would
// make it work on members that are not yet constructed.
struct ProviderFixture
{
    juce::File root = quillmoor::testing::makeTempFolder ("provider");
    bridge::BridgeSnapshotStore snapshots;
    // Two names end in shortcuts.json on purpose, with different texts, so the lookup test can
    // tell which of them a path reaches.
    ResourceProvider provider { snapshots,
                                { compiled ("main-C8BjWWiZ.js", "main script"), compiled ("empty.png", ""),
                                  compiled ("reference.shortcuts.json", "reference shortcuts"), compiled ("index.html", "<!DOCTYPE html>"),
                                  compiled ("media.ts", "media listing"), compiled ("shortcuts.json", "shortcuts"),
                                  compiled ("bulkWriteWorker-BZui4_Eq.js.map", "map") },
                                folders() };

    // Runs while the fixture is still being constructed, so it may use root but not provider.
    ResourceProvider::Folders folders() const
    {
        ResourceProvider::Folders f;
        f.productData = root.getChildFile ("data/Quillmoor Pro");
        f.documentsProduct = root.getChildFile ("Documents/Quillmoor Pro");
        f.sessions = f.documentsProduct.getChildFile ("Sessions");
        f.temporary = root.getChildFile ("private-tmp");
        // documentsProduct needs no entry of its own, since creating Sessions also creates the
        // missing folders above it.
        for (const auto& folder : { f.productData, f.sessions, f.temporary })
            folder.createDirectory();
        return f;
    }

    // Creates the parent folders first, because writing the text does not create them. Tests can
    // therefore name a deep path such as projects/a/song.qms directly.
    juce::File write (const juce::String& relative, const juce::String& text = "{}")
    {
        auto file = root.getChildFile (relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // Expects a prefix with a closing slash and no leading one. The path is escaped as a page
    // would send it, so the space in "Quillmoor Pro" travels as %20 and the provider has to decode
    // it before looking for the file.
    juce::String serve (const juce::String& prefix, const juce::File& file) const
    {
        return textOf (provider.getResource ("/" + prefix + juce::URL::addEscapeChars (file.getFullPathName(), false)));
    }
};
} // namespace

TEST (ResourceProvider, CompiledFilesByName)
{
    ProviderFixture f;

    struct Case
    {
        // A null text marks a path that must yield nothing, and mime is then not read.
        const char* path;
        const char* text;
        const char* mime;
    };

    // The rows show that query, fragment, scheme and host are dropped, that case is ignored and
    // that leading folders need not match. A path with no slash gets the index page, while an
    // unknown name after a slash gets nothing. "/shortcuts.json" yields the text of
    // reference.shortcuts.json, and only the /help/ path reaches the plain shortcuts.json. An
    // empty compiled file counts as absent.
    const Case cases[] = {
        { "/", "<!DOCTYPE html>", "text/html" },
        { "", "<!DOCTYPE html>", "text/html" },
        { "/index.html?x#y", "<!DOCTYPE html>", "text/html" },
        { "/assets/main-C8BjWWiZ.js", "main script", "text/javascript" },
        { "https://h/assets/main-C8BjWWiZ.js", "main script", "text/javascript" },
        { "/ASSETS/MAIN-c8bjwwiz.JS", "main script", "text/javascript" },
        { "/shortcuts.json", "reference shortcuts", "application/json" },
        { "/help/shortcuts.json", "shortcuts", "application/json" },
        { "/bulkWriteWorker-BZui4_Eq.js.map", "map", "application/json" },
        { "/media.ts", "media listing", "application/octet-stream" },
        { "noslash", "<!DOCTYPE html>", "text/html" },
        { "/quillmoor/other/index.html", "<!DOCTYPE html>", "text/html" },
        { "/empty.png", nullptr, nullptr },
        { "/nothing-like-this.js", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        const auto resource = f.provider.getResource (c.path);
        if (c.text == nullptr)
        {
            EXPECT_FALSE (resource.has_value()) << c.path;
            continue;
        }

        EXPECT_EQ (textOf (resource), c.text) << c.path;
        // EXPECT_EQ lets the test go on after a failure, so the optional must be checked again
        // before it is dereferenced.
        if (resource.has_value())
        {
            EXPECT_EQ (resource->mimeType, c.mime) << c.path;
        }
    }
}

TEST (ResourceProvider, SnapshotsAndTheLatestMeterFrame)
{
    ProviderFixture f;
    const auto reference = f.snapshots.store ("[1, 2]");
    // The stored path has no leading slash, which is why requests put one in front.
    const auto path = reference["resourcePath"].toString();

    EXPECT_EQ (textOf (f.provider.getResource ("/" + path)), "[1, 2]");
    EXPECT_EQ (f.provider.getResource ("/" + path)->mimeType, "application/json");
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/bridge-snapshots/snapshot-9-x.json")), "<none>");

    // The name of the latest frame is fixed, but it yields nothing until a first frame has been
    // set.
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/bridge-snapshots/meter-frame-latest.json")), "<none>");
    f.provider.setLatestMeterFrame (juce::String ("{\"peaks\": []}"));
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/bridge-snapshots/meter-frame-latest.json")), "{\"peaks\": []}");
}

TEST (ResourceProvider, ParameterSchemasAreServedOnceAndCatalogPagesStay)
{
    ProviderFixture f;
    const juce::String schema = "quillmoor/plugin-parameter-schema/schema-0123456789abcdef0123456789abcdef.json";
    ASSERT_TRUE (f.provider.addParameterSchema (schema, "{\"a\": 1}"));
    EXPECT_EQ (textOf (f.provider.getResource ("/" + schema)), "{\"a\": 1}");
    // Reading a schema uses it up, so the same path finds nothing the second time.
    EXPECT_EQ (textOf (f.provider.getResource ("/" + schema)), "<none>");

    // The schema above has been served and no longer counts, so exactly maxParameterSchemas new
    // ones fit. If it still took a place, the last round of this loop would fail.
    for (int i = 0; i < ResourceProvider::maxParameterSchemas; ++i)
        EXPECT_TRUE (f.provider.addParameterSchema ("quillmoor/plugin-parameter-schema/s" + juce::String (i), "{}"));
    EXPECT_FALSE (f.provider.addParameterSchema ("quillmoor/plugin-parameter-schema/one-more", "{}"));

    // Unlike schemas, a catalog page survives being read, hence the same request twice.
    f.provider.setPluginCatalogPage ("quillmoor/plugin-catalog/available-1.json", "[\"synth\"]");
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/plugin-catalog/available-1.json")), "[\"synth\"]");
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/plugin-catalog/available-1.json")), "[\"synth\"]");
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/plugin-catalog/available-0.json")), "<none>");
}

TEST (ResourceProvider, LocalJsonOnlyFromTrustedOrChosenFolders)
{
    ProviderFixture f;
    const auto inDocuments = f.write ("Documents/Quillmoor Pro/Sessions/song.qms", "{\"session\": 1}");
    const auto inProductData = f.write ("data/Quillmoor Pro/prefs.json", "{\"p\": 1}");
    const auto elsewhere = f.write ("elsewhere/song.qms", "{\"elsewhere\": 1}");
    // Lies in a readable folder but has the extension .txt, so its refusal shows that the folder
    // alone is not enough.
    const auto wrongKind = f.write ("data/Quillmoor Pro/notes.txt", "text");
    const auto secret = f.write ("secret/keys.json", "{\"secret\": 1}");

    EXPECT_EQ (f.serve ("quillmoor/localjson/", inDocuments), "{\"session\": 1}");
    EXPECT_EQ (f.serve ("quillmoor/localjson/", inProductData), "{\"p\": 1}");
    EXPECT_EQ (f.serve ("quillmoor/localjson/", wrongKind), "<none>");
    EXPECT_EQ (f.serve ("quillmoor/localjson/", elsewhere), "<none>");
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/localjson/relative/song.qms")), "<none>");

    // Receives a file here, whereas the peaks test passes a directory; either form must make the
    // file readable.
    f.provider.allowFolderChosenInFileDialog (elsewhere);
    EXPECT_EQ (f.serve ("quillmoor/localjson/", elsewhere), "{\"elsewhere\": 1}");

    // A link inside the allowed folder that leads out of it stays refused.
    const auto link = f.root.getChildFile ("elsewhere/link.json");
    // The call is made on the target, and its argument is where the link is placed. The link's own
    // path lies in the chosen folder, so only resolving it reveals that the content is elsewhere.
    ASSERT_TRUE (secret.createSymbolicLink (link, true));
    EXPECT_EQ (f.serve ("quillmoor/localjson/", link), "<none>");

    // Paths compare case-sensitively.
    const auto otherCase = juce::File (elsewhere.getFullPathName().replace ("elsewhere", "ELSEWHERE"));
    EXPECT_EQ (f.serve ("quillmoor/localjson/", otherCase), "<none>");
}

TEST (ResourceProvider, PendingProjectAndSessionFoldersBecomeReadable)
{
    ProviderFixture f;
    const auto project = f.write ("projects/a/song.qms", "{\"project\": 1}");
    const auto neighbour = f.write ("projects/a/other.json", "{\"n\": 1}");
    EXPECT_EQ (f.serve ("quillmoor/localjson/", project), "<none>");

    juce::String pending = project.getFullPathName();
    // The lambda holds pending by reference, so the variable has to outlive the requests made
    // below.
    f.provider.setPendingProjectPathSource ([&] { return pending; });
    EXPECT_EQ (f.serve ("quillmoor/localjson/", project), "{\"project\": 1}");
    // A pending project opens that one file and not its folder, so the neighbour stays closed
    // until the folder itself is allowed.
    EXPECT_EQ (f.serve ("quillmoor/localjson/", neighbour), "<none>");

    EXPECT_FALSE (f.provider.allowFolderOfSessionFile (f.root.getChildFile ("projects/b/missing.qms")));
    EXPECT_FALSE (f.provider.allowFolderOfSessionFile (neighbour)) << "only session files open their folder";
    EXPECT_TRUE (f.provider.allowFolderOfSessionFile (project));
    EXPECT_EQ (f.serve ("quillmoor/localjson/", neighbour), "{\"n\": 1}");
    // One entry is expected: the two refused calls must leave the list unchanged, and the pending
    // path does not appear as a folder of its own.
    EXPECT_EQ (f.provider.allowedFolderList(), juce::StringArray (project.getParentDirectory().getFullPathName()));
}

TEST (ResourceProvider, LocalAudioAndSelectedMidi)
{
    ProviderFixture f;
    const auto render = f.write ("private-tmp/mix.wav", "RIFF");
    const auto outside = f.write ("outside/mix.wav", "RIFF");
    EXPECT_EQ (f.serve ("quillmoor/localaudio/", render), "RIFF");
    // The path goes out unescaped this time, so both spellings must be understood.
    EXPECT_EQ (f.provider.getResource ("/quillmoor/localaudio/" + render.getFullPathName())->mimeType, "audio/wav");
    EXPECT_EQ (f.serve ("quillmoor/localaudio/", outside), "<none>");

    const auto midi = f.write ("picked/Take One.mid", "MThd");
    // The second path was never written; having it in the selection must not keep the first from
    // being served.
    f.provider.replaceSelectedMidiFiles ({ midi.getFullPathName(), f.root.getChildFile ("picked/gone.mid").getFullPathName() });
    // A plus sign stands for a space here: "Take+One.mid" has to find "Take One.mid". The
    // upper-case request below fails because selected paths must match in case.
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/selected-midi/" + midi.getFullPathName().replace (" ", "+"))), "MThd");
    EXPECT_EQ (textOf (f.provider.getResource ("/quillmoor/selected-midi/" + midi.getFullPathName().toUpperCase())), "<none>");
}

TEST (ResourceProvider, PeaksFilesInSessionsOrChosenFolders)
{
    ProviderFixture f;
    const auto sidecar = f.write ("Documents/Quillmoor Pro/Sessions/a/take.peaks.json", "{\"peaks\": 1}");
    // A peaks file is recognised either by the ending .peaks.json or, as here, by lying in a
    // .peaks folder. The plain take.json has neither and is refused although its folder is
    // readable.
    const auto inPeaksFolder = f.write ("Documents/Quillmoor Pro/Sessions/a/audio-files/.peaks/take.json", "{\"peaks\": 2}");
    const auto plainJson = f.write ("Documents/Quillmoor Pro/Sessions/a/take.json", "{}");
    const auto chosen = f.write ("chosen/b.peaks.json", "{\"peaks\": 3}");

    EXPECT_EQ (f.serve ("quillmoor/peaks/", sidecar), "{\"peaks\": 1}");
    EXPECT_EQ (f.serve ("quillmoor/peaks/", inPeaksFolder), "{\"peaks\": 2}");
    EXPECT_EQ (f.serve ("quillmoor/peaks/", plainJson), "<none>");
    EXPECT_EQ (f.serve ("quillmoor/peaks/", chosen), "<none>");
    f.provider.allowFolderChosenInFileDialog (chosen.getParentDirectory());
    EXPECT_EQ (f.serve ("quillmoor/peaks/", chosen), "{\"peaks\": 3}");
}

TEST (ResourceProvider, RequestFileAllowLists)
{
    const auto root = quillmoor::testing::makeTempFolder ("requests");
    const auto requests = root.getChildFile ("BridgeRequests");
    const auto hydration = root.getChildFile ("Hydration");
    requests.createDirectory();
    hydration.createDirectory();
    // Exactly 32 hex digits in mixed case, since both cases are accepted. Appending "0" makes 33,
    // and replacing "A" with "g" puts in one character that is not hex; either change must be
    // refused.
    const juce::String hex32 = "0123456789abcdefABCDEF0123456789";
    const juce::String uuid = "01234567-89ab-cdef-0123-456789abcdef";

    // Each file goes through both checks, so a name that suits one of them must also fail the
    // other.
    struct Case
    {
        juce::File file;
        bool request, hydrate;
    };

    // None of these files is created, so the checks judge the path alone. The extension may differ
    // in case but the prefix may not, and the file must sit directly in its folder, not in a
    // subfolder.
    const Case cases[] = {
        { requests.getChildFile ("request-" + hex32 + ".json"), true, false },
        { requests.getChildFile ("request-" + hex32 + ".JSON"), true, false },
        { requests.getChildFile ("request-" + hex32.replace ("A", "g") + ".json"), false, false },
        { requests.getChildFile ("request-" + hex32 + "0.json"), false, false },
        { requests.getChildFile ("Request-" + hex32 + ".json"), false, false },
        { root.getChildFile ("request-" + hex32 + ".json"), false, false },
        { requests.getChildFile ("sub/request-" + hex32 + ".json"), false, false },
        { hydration.getChildFile ("hydrate-" + uuid + ".json"), false, true },
        { hydration.getChildFile ("hydrate-" + uuid + "x.json"), false, false },
        { requests.getChildFile ("hydrate-" + uuid + ".json"), false, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (isAllowedBridgeRequestResourceFile (c.file, requests), c.request) << c.file.getFullPathName();
        EXPECT_EQ (isAllowedHydrationResourceFile (c.file, hydration), c.hydrate) << c.file.getFullPathName();
    }
}

TEST (ResourceProvider, MimeTypesOfExtensions)
{
    // Extensions are given without the dot and in any case. Unlisted ones, such as "ts", and the
    // empty one fall back to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        { "HTML", "text/html" }, { "mjs", "text/javascript" }, { "map", "application/json" }, { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" }, { "woff2", "font/woff2" }, { "wasm", "application/wasm" }, { "ts", "application/octet-stream" },
        { "", "application/octet-stream" },
    };

    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    for (const auto& [extension, mime] : cases)
        EXPECT_STREQ (ResourceProvider::getMimeForExtension (extension), mime) << extension;
}

TEST (ResourceProvider, ServesTheCompiledInPages)
{
    bridge::BridgeSnapshotStore snapshots;
    const ResourceProvider provider (snapshots, compiledFrontendFiles());

    const auto index = provider.getResource ("/");
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (index->mimeType, "text/html");
    EXPECT_TRUE (textOf (index).startsWith ("<!DOCTYPE html>"));

    const auto sideWindowPage = provider.getResource ("/plugin-window.html?quillmoorSurface=midi-editor&trackId=t-3");
    ASSERT_TRUE (sideWindowPage.has_value());
    // Differing from the index proves that the name was found and the request did not fall back to
    // the start page.
    EXPECT_NE (textOf (sideWindowPage), textOf (index));
}

TEST (ResourceProvider, PeaksCacheSidecarsAreServedAsLocalJson)
{
    const auto peaks = json::object ({ { "waveformPeakMins", juce::Array<juce::var> { -0.5 } }, { "channelCount", 1 } });
    // The é makes the id non-ASCII, so it is decoded from UTF-8 explicitly.
    const auto path = peakfiles::writePeaksSidecar (juce::String::fromUTF8 ("clip-é"), peaks);
    ASSERT_TRUE (path.isNotEmpty());

    bridge::BridgeSnapshotStore snapshots;
    ResourceProvider::Folders productFolders;
    // The sidecar writer takes no folder argument, so the provider is given the real product data
    // folder instead of a temporary one.
    productFolders.productData = folders::productDataFolder();
    ResourceProvider provider { snapshots, {}, productFolders };

    const auto served = textOf (provider.getResource ("/quillmoor/localjson/" + juce::URL::addEscapeChars (path, false)));
    // Both sides are printed in the compact layout, so differences in whitespace between the
    // stored file and the original value do not matter.
    EXPECT_EQ (json::toString (quillmoor::testing::parseJson (served), json::Layout::compact), json::toString (peaks, json::Layout::compact));
}
