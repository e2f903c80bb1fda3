/*
 * Decides which saved inserts can be restored and cleans the values of those that can. An insert
 * without a usable id, host or plug-in type, or beyond its host's limit, is skipped with one
 * sentence; any other bad value is removed from the insert's copy and reported on its own. The
 * kept copies, their ids and their key input links are collected for the later checks of
 * automation lanes and feedback loops. Inserts are taken in document order, which decides which of
 * two equal ids wins and which inserts exceed the limit.
 */
#include "hydration/document/DocumentRules.h"
#include "hydration/document/DocumentValues.h"

#include <unordered_map>

namespace quillmoor::hydration::document
{
namespace
{
/** The most inserts a track or the master holds, in slots 0 .. 19. */
constexpr int mostInsertsPerHost = 20;

const juce::String insertSkipped { "insert skipped" };
const juce::String valueNotApplied { "value not applied" };

/** A plug-in state reference that can only name a sidecar in the project's "plugin-state"
    folder: version 1, a size, a SHA-256 digest and exactly the path that digest gives. */
bool isValidStateReference (const juce::var& reference)
{
    if (reference.getDynamicObject() == nullptr)
        return false;
    // A missing or non-integral version falls back to 0 and is refused. The size below falls back
    // to -1 in the same way, while a size of 0 is accepted.
    if (readInt64 (reference["version"]).value_or (0) != 1)
        return false;
    if (readInt64 (reference["size"]).value_or (-1) < 0)
        return false;

    const auto& digest = reference["sha256"];
    const auto& path = reference["path"];
    if (! digest.isString() || ! path.isString())
        return false;

    // A digest in capitals is accepted, but the path is compared with its lower-case form, so the
    // path itself must be in lower case.
    const auto lowerDigest = digest.toString().toLowerCase();
    if (lowerDigest.length() != 64 || ! lowerDigest.containsOnly ("0123456789abcdef"))
        return false;
    // The whole path is compared, so neither another folder nor a ".." can get through.
    return path.toString() == "plugin-state/sha256-" + lowerDigest + ".qms-plugin-state";
}

/** A value of "parameters" the restore can set. */
bool isParameterValue (const juce::var& value)
{
    // Null, arrays, objects and non-finite numbers fail.
    return isFiniteNumber (value) || value.isString() || value.isBool();
}

// One checker serves the whole "inserts" array. The count per host carries over from insert to
// insert, while index, path and copy belong to the insert being checked.
class InsertChecker
{
public:
    InsertChecker (const RowTable& tableToUse, FailureLog& failuresToUse)
        : rows (tableToUse), failures (failuresToUse)
    {
    }

    void check (const juce::var& insert, int index, KeptInserts& kept)
    {
        this->index = index;
        path = elementPath ("inserts", index);

        // Nothing is copied or recorded for a skipped insert. Until the copy is made below, the
        // copy member still holds the previous insert, so admit must not use it.
        const auto host = admit (insert, kept);
        if (! host.has_value())
            return;

        copy = copyObject (insert);
        // Writes the host id as decimal text, so a document's number 1001 becomes "1001" like the
        // ids of the rows.
        copy->setProperty ("trackId", *host);
        checkSlot();
        checkKinds();
        checkParameters();
        const auto keySource = checkKeyInput (*host);
        checkStateReference();

        // Only kept inserts record their id: if an insert is skipped, a later one may still use
        // the same id.
        kept.ids.insert (insert["id"].toString());
        // Links and rows grow together, so equal positions mean the same insert. The stored index
        // is the place in the document: if insert 0 was skipped, insert 1 has position 0 here and
        // index 1.
        kept.links.push_back ({ index, *host, keySource });
        kept.rows.add (juce::var (copy.get()));
    }

private:
    void skip (const juce::String& problem)
    {
        failures.add (Section::inserts, index, problem + "; " + insertSkipped + ".");
    }

    // Reports a value and removes it from the copy. Callers hold references into the copy's
    // properties, which must not be read after this call; the problem text is already a string of
    // its own by then.
    void drop (const char* key, const juce::String& problem, const juce::String& consequence)
    {
        failures.add (Section::inserts, index, memberPath (path, key) + problem + "; " + consequence + ".");
        copy->removeProperty (key);
    }

    /** The host id of an insert that may be restored, or nothing when it is skipped. */
    std::optional<juce::String> admit (const juce::var& insert, const KeptInserts& kept)
    {
        // The tests run from the insert's kind to its host's limit and stop at the first failure,
        // so a skipped insert gives one sentence however much is wrong with it.
        if (insert.getDynamicObject() == nullptr)
        {
            skip (path + " is not an object");
            return std::nullopt;
        }

        const auto& id = insert["id"];
        if (! isNonEmptyText (id))
        {
            skip (memberPath (path, "id") + shownValue (id) + " is not an insert id");
            return std::nullopt;
        }
        if (kept.ids.count (id.toString()) > 0)
        {
            skip (memberPath (path, "id") + shownValue (id) + " is used twice");
            return std::nullopt;
        }

        const auto& trackId = insert["trackId"];
        const auto host = readTrackId (trackId);
        if (! host.has_value())
        {
            skip (memberPath (path, "trackId") + (isPresent (trackId) ? shownValue (trackId) + " is not a track id" : " is missing"));
            return std::nullopt;
        }
        // The master is tested by itself, since no row may take its id. The table finds only kept
        // rows, so an insert on a skipped track is skipped as well.
        if (*host != masterId && rows.find (*host) == nullptr)
        {
            skip (memberPath (path, "trackId") + " names " + *host + ", which is not a track of this document");
            return std::nullopt;
        }

        if (! isNonEmptyText (insert["pluginType"]))
        {
            skip (memberPath (path, "pluginType") + shownValue (insert["pluginType"]) + " is not a plug-in type");
            return std::nullopt;
        }

        // Counted last, so inserts skipped for other reasons take no place. The 21st on a host is
        // the first refused, and later ones keep counting so that their sentences say 22, 23 and
        // so on.
        if (++insertsOnHost[*host] > mostInsertsPerHost)
        {
            // For a host other than the master, find cannot return null here, because the test
            // above has already found the row.
            skip (path + " is insert " + juce::String (insertsOnHost[*host]) + " on "
                  + (*host == masterId ? juce::String ("the master") : rows.find (*host)->displayName)
                  + ", which holds at most " + juce::String (mostInsertsPerHost));
            return std::nullopt;
        }
        return host;
    }

    void checkSlot()
    {
        const auto& slot = copy->getProperty ("slotIndex");
        if (! isPresent (slot))
            return;
        const auto value = readInt32 (slot);
        // Slots 0 to 19 and -1 pass; 20 and 2.5 are dropped. The insert itself stays, only without
        // a slot of its own.
        if (! value.has_value() || *value < -1 || *value >= mostInsertsPerHost)
            drop ("slotIndex", shownValue (slot) + " is not a slot from -1 to 19", "the slot is chosen when it is restored");
    }

    void checkKinds()
    {
        for (const auto* key : { "bypassed", "preferInstrument" })
            if (const auto& value = copy->getProperty (key); isPresent (value) && ! value.isBool())
                drop (key, shownValue (value) + " is not true or false", valueNotApplied);

        for (const auto* key : { "pluginPath", "pluginUniqueId" })
            if (const auto& value = copy->getProperty (key); isPresent (value) && ! value.isString())
                drop (key, shownValue (value) + " is not a text", valueNotApplied);

        if (const auto& value = copy->getProperty ("keepWhenUnavailable"); isPresent (value) && value.getDynamicObject() == nullptr)
            drop ("keepWhenUnavailable", shownValue (value) + " is not an object", valueNotApplied);

        if (const auto& value = copy->getProperty ("automationEnabledParams"); isPresent (value))
        {
            bool allTexts = value.isArray();
            // One element that is not a text drops the whole list, while an empty array passes.
            if (allTexts)
                for (const auto& element : *value.getArray())
                    allTexts = allTexts && element.isString();
            if (! allTexts)
                drop ("automationEnabledParams", shownValue (value) + " is not an array of texts", valueNotApplied);
        }
    }

    void checkParameters()
    {
        const auto& parameters = copy->getProperty ("parameters");
        if (! isPresent (parameters))
            return;
        if (parameters.getDynamicObject() == nullptr)
        {
            drop ("parameters", shownValue (parameters) + " is not an object", "parameters not restored");
            return;
        }

        // The loop walks the original members and removes from this copy, so the removal does not
        // disturb the walk and the caller's parameters object stays as it was.
        auto kept = copyObject (parameters);
        int unusable = 0;
        for (const auto& member : parameters.getDynamicObject()->getProperties())
        {
            if (! isParameterValue (member.value))
            {
                kept->removeProperty (member.name);
                ++unusable;
            }
        }
        // With nothing removed, the insert's copy goes on sharing the original parameters object.
        if (unusable == 0)
            return;

        // One sentence covers all bad values of an insert, as in "inserts[2].parameters holds 1
        // value that is not a number, text, true or false; that parameter not restored."
        failures.add (Section::inserts, index,
                      memberPath (path, "parameters") + " holds " + juce::String (unusable)
                          + (unusable == 1 ? " value that is" : " values that are")
                          + " not a number, text, true or false; " + (unusable == 1 ? "that parameter" : "those parameters")
                          + " not restored.");
        copy->setProperty ("parameters", juce::var (kept.get()));
    }

    /** The key source id of a key input that can be restored; the key input is removed
        otherwise. */
    juce::String checkKeyInput (const juce::String& host)
    {
        const auto& keyInput = copy->getProperty ("keyInput");
        if (! isPresent (keyInput))
            return {};

        const juce::String consequence { "key input not restored" };
        const auto keyPath = memberPath (path, "keyInput");

        if (keyInput.getDynamicObject() == nullptr || keyInput["kind"].toString() != "track" || ! keyInput["kind"].isString())
        {
            drop ("keyInput", shownValue (keyInput) + " is not a key input of kind track", consequence);
            return {};
        }

        const auto& named = keyInput["trackId"];
        const auto source = readTrackId (named);
        juce::String problem;
        // The order matters: the source is read only after it is known to hold an id, and the
        // row's kind only after the row was found. The first problem wins, so an insert on the
        // master is reported as such whatever source it names.
        if (host == masterId)
            problem = " is on the master, which cannot take a key input";
        else if (! source.has_value())
            problem = ".trackId" + shownValue (named) + " is not a track id";
        else if (*source == host)
            problem = " names " + *source + ", the insert's own track";
        else if (const auto* row = rows.find (*source); row == nullptr)
            problem = " names " + *source + ", which is not a track of this document";
        else if (row->isBus)
            problem = " names " + *source + ", which is a bus";

        // For an insert on track 1001 keyed by 1001 the sentence is "inserts[0].keyInput names
        // 1001, the insert's own track; key input not restored."
        if (problem.isNotEmpty())
        {
            failures.add (Section::inserts, index, keyPath + problem + "; " + consequence + ".");
            copy->removeProperty ("keyInput");
            return {};
        }

        // The key input is an object shared with the caller's document, so the id in text form
        // goes into a copy. The id returned ends up in the insert's link.
        auto keyCopy = copyObject (keyInput);
        keyCopy->setProperty ("trackId", *source);
        copy->setProperty ("keyInput", juce::var (keyCopy.get()));
        return *source;
    }

    void checkStateReference()
    {
        const auto& reference = copy->getProperty ("externalStateRef");
        // The sentence leaves the reference's value out, and the insert is kept without its saved
        // state.
        if (isPresent (reference) && ! isValidStateReference (reference))
            drop ("externalStateRef", " is not a valid plug-in state reference", "state not restored");
    }

    // Both references must outlive the checker. The rows are only read here, so rejecting an
    // insert cannot change its track.
    const RowTable& rows;
    FailureLog& failures;
    std::unordered_map<juce::String, int> insertsOnHost;

    int index = 0;
    juce::String path;
    juce::DynamicObject::Ptr copy;
};
} // namespace

KeptInserts checkInserts (const juce::var& inserts, const RowTable& rows, FailureLog& failures)
{
    KeptInserts kept;
    const auto* array = inserts.getArray();
    // A missing or non-array "inserts" gives an empty result and no failure sentence from here.
    if (array == nullptr)
        return kept;

    InsertChecker checker (rows, failures);
    for (int i = 0; i < array->size(); ++i)
        checker.check (array->getReference (i), i, kept);
    return kept;
}
} // namespace quillmoor::hydration::document
