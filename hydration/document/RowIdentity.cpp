/*
 * Turns the raw track and bus arrays into a RowTable in which each source element has one entry,
 * and gives admitted rows their id, display name and a checked copy of their object. admitRows
 * runs admitSection over the tracks and then the buses; that hands master rows to admitMasterRow
 * and the others to admitRowId. Both passes share one id index, which serves the duplicate test
 * here and RowTable::find afterwards. A skipped row keeps its place in the table but gets no
 * checked copy, which is how later passes recognise it.
 */
#include "hydration/document/DocumentRules.h"
#include "hydration/document/DocumentValues.h"

namespace quillmoor::hydration::document
{
namespace
{
const juce::String rowSkipped { "row skipped" };

juce::String displayNameOf (const juce::var& row, bool isBus, const juce::String& id)
{
    // A row without a usable name is called by its kind and id, for example "track 7" or "bus 7".
    if (const auto& name = row["name"]; isNonEmptyText (name))
        return name.toString();
    return (isBus ? "bus " : "track ") + id;
}

/** Admits the master row: the first one only, always under the master's id. */
void admitMasterRow (DocumentRow& row, const juce::var& source, bool& masterSeen, FailureLog& failures)
{
    if (masterSeen)
    {
        failures.add (row.section, row.index, row.path + " is a second master row; " + rowSkipped + ".");
        return;
    }
    masterSeen = true;

    row.isMaster = true;
    row.id = masterId;
    row.displayName = "Master";
    row.checked = copyObject (source);

    if (const auto& id = source["id"]; isPresent (id))
    {
        // A wrong id does not cost the master its row: the mismatch is logged and the id is
        // overwritten below. A master row without an id is left without one.
        if (readTrackId (id).value_or (juce::String()) != masterId)
            failures.add (row.section, row.index, memberPath (row.path, "id"), shownValue (id) + " is not the master's id 999",
                          "the row applies to the master");
        row.checked->setProperty ("id", masterId);
    }
}

/** Admits a track or bus row by its id; false when the row is skipped. */
bool admitRowId (DocumentRow& row, const juce::var& source, const RowTable& table, FailureLog& failures)
{
    const auto idPath = memberPath (row.path, "id");
    if (const auto& given = source["id"]; isPresent (given))
    {
        const auto id = readTrackId (given);
        if (! id.has_value())
        {
            failures.add (row.section, row.index, idPath,
                          shownValue (given) + " is not a track id (1 to 18 digits without a leading zero)", rowSkipped);
            return false;
        }
        if (*id == masterId)
        {
            failures.add (row.section, row.index, idPath, " 999 is the master's id", rowSkipped);
            return false;
        }
        // The index spans both sections and tracks are admitted first, so a bus that repeats a
        // track's id is the one skipped.
        if (table.rowById.count (*id) > 0)
        {
            failures.add (row.section, row.index, idPath, " " + *id + " is used twice", rowSkipped);
            return false;
        }
        row.id = *id;
    }

    row.displayName = displayNameOf (source, row.isBus, row.id);
    row.checked = copyObject (source);
    // Writes the id back in the form readTrackId returned. A row without an id is still admitted,
    // but it stays out of the index and no route can name it.
    if (row.id.isNotEmpty())
        row.checked->setProperty ("id", row.id);
    return true;
}

void admitSection (const juce::var& rows, Section section, const char* key, RowTable& table, bool& masterSeen,
                   FailureLog& failures)
{
    const auto* array = rows.getArray();
    if (array == nullptr)
        return;

    auto& target = section == Section::tracks ? table.tracks : table.buses;
    target.reserve (static_cast<size_t> (array->size()));

    for (int i = 0; i < array->size(); ++i)
    {
        const auto& source = array->getReference (i);
        // The entry is added before any test, so its position in the vector equals the source
        // index even when earlier rows were skipped.
        auto& row = target.emplace_back();
        row.section = section;
        row.index = i;
        row.path = elementPath (key, i);

        if (source.getDynamicObject() == nullptr)
        {
            failures.add (section, i, row.path + " is not an object; " + rowSkipped + ".");
            continue;
        }

        const auto& type = source["type"];
        // Only the tracks array can supply a master; a "master" type in the buses array is treated
        // as an ordinary bus.
        if (section == Section::tracks && type.isString() && type.toString().equalsIgnoreCase ("master"))
        {
            admitMasterRow (row, source, masterSeen, failures);
            continue;
        }

        row.isBus = section == Section::buses || (type.isString() && type.toString().equalsIgnoreCase ("bus"));
        // The master never enters the index, so find returns null for its id and callers have to
        // test for masterId themselves.
        if (admitRowId (row, source, table, failures) && row.id.isNotEmpty())
            table.rowById.emplace (row.id, std::make_pair (section, target.size() - 1));
    }
}
} // namespace

const DocumentRow* RowTable::find (const juce::String& id) const
{
    // The result points into the table's own vectors, so it holds only while the table lives and
    // its rows are not added to or moved.
    const auto found = rowById.find (id);
    if (found == rowById.end())
        return nullptr;
    const auto& rows = found->second.first == Section::tracks ? tracks : buses;
    return &rows[found->second.second];
}

RowTable admitRows (const juce::var& tracks, const juce::var& buses, FailureLog& failures)
{
    RowTable table;
    bool masterSeen = false;
    admitSection (tracks, Section::tracks, "tracks", table, masterSeen, failures);
    admitSection (buses, Section::buses, "buses", table, masterSeen, failures);
    return table;
}
} // namespace quillmoor::hydration::document
