// Dialog-unit layout of panel groups: positions, identifiers, labels.
#include <gtest/gtest.h>

#include "frontend/logic/dialog_layout.h"

namespace {

// Every character 4 units wide.
const TextWidth kMeasure = [](const std::string& s) { return int(s.size()) * 4; };

// Gathers what one layout run produces. Identifiers are handed out from next, so the numbers in
// the tests count up from 100.
struct Laid {
    std::vector<LaidElement> e;
    std::vector<LaidRecord> r;
    DialogLayout l;
    int next = 100;
};

Laid lay(const ControlGroup& g, int x = 0, int width = 221)
{
    Laid out;
    out.l.x = x;
    out.l.width = width;
    layout_group(out.l, g, out.next, kMeasure, out.e, out.r);
    return out;
}

// Returns a reference into the given layout, which must outlive it. A missing identifier records a
// failure and yields a static blank element, so the caller's remaining checks can still run.
const LaidElement& by_id(const Laid& l, int id)
{
    for (const LaidElement& e : l.e)
        if (e.id == id)
            return e;
    static LaidElement none{};
    ADD_FAILURE() << "no element " << id;
    return none;
}

}  // namespace

TEST(DialogLayout, SideBySideEditAndRadioColumns)
{
    ControlGroup g;
    ctrl_edit(g, "Gap", 'g', 20, "h", nullptr, {}, -1);
    ctrl_radio(g, "Pick", 0, 3, "h", nullptr, {}, {{"A", 'a', 0}, {"B", 'b', 1}, {"C", 'c', 2}});
    // The edit takes 100 for its label and 101 for its field; the radio takes 102 for its heading
    // and 103 to 105 for its buttons.
    Laid l = lay(g);
    const LaidElement& label = by_id(l, 100);
    const LaidElement& field = by_id(l, 101);
    EXPECT_EQ(label.x, 3);
    // The label ends at 3 + 176 = 179, which leaves a gap of 3 before the field at 182.
    EXPECT_EQ(label.w, 176);
    EXPECT_EQ(field.x, 182);
    EXPECT_EQ(field.w, 42);
    // Both end at the area's right edge.
    EXPECT_EQ(field.x + field.w, 3 + 221);
    struct Want {
        int id, x, w;
    };
    // Starts follow 3 + 224 * i / 3 in whole numbers: 3, 77 and 152. Each button stops 3 before
    // the next start, and the last one ends at 221.
    for (Want w : {Want{103, 3, 71}, Want{104, 77, 72}, Want{105, 152, 69}}) {
        EXPECT_EQ(by_id(l, w.id).x, w.x) << w.id;
        EXPECT_EQ(by_id(l, w.id).w, w.w) << w.id;
        EXPECT_EQ(by_id(l, w.id).y, 15 + 9) << w.id;
    }
    EXPECT_TRUE(by_id(l, 103).group_start);
    EXPECT_FALSE(by_id(l, 104).group_start);
    // The edit row takes 15, the radio heading 9 and the single row of buttons 11.
    EXPECT_EQ(l.l.y, 15 + 9 + 11);
    EXPECT_EQ(l.next, 106);
}

TEST(DialogLayout, ColumnsSpansAndTheirEnd)
{
    ControlGroup g;
    ctrl_columns(g, {75, 25});
    DialogControl& a = ctrl_button(g, "Left", 0, "h", nullptr, {});
    a.column = column_placement(0, 1);
    DialogControl& b = ctrl_check(g, "Right", 0, "h", nullptr, {});
    b.column = column_placement(1, 1);
    DialogControl& b2 = ctrl_check(g, "Right 2", 0, "h", nullptr, {});
    b2.column = column_placement(1, 1);
    DialogControl& both = ctrl_check(g, "Both", 0, "h", nullptr, {});
    both.column = column_placement(0, 2);
    // A second columns control ends the columns, whatever it names.
    ctrl_columns(g, {30, 30, 40});
    ctrl_check(g, "After", 0, "h", nullptr, {});
    Laid l = lay(g, 107);
    EXPECT_EQ(by_id(l, 100).x, 107 + 3);
    // The split falls at 224 * 75 / 100 = 168. Less the gap of 3 that leaves 165 for the left
    // column, and 221 - 168 = 53 for the right.
    EXPECT_EQ(by_id(l, 100).w, 165);
    EXPECT_EQ(by_id(l, 101).x, 275 + 3);
    EXPECT_EQ(by_id(l, 101).w, 53);
    // Each column keeps its own depth: this box follows the 11-high one above it, not the button
    // on the left.
    EXPECT_EQ(by_id(l, 102).y, 11);
    // Spanning both: full width again, below the lower column.
    EXPECT_EQ(by_id(l, 103).w, 221);
    EXPECT_EQ(by_id(l, 103).y, 22);
    EXPECT_EQ(by_id(l, 104).y, 33);
    EXPECT_EQ(by_id(l, 104).w, 221);
}

TEST(DialogLayout, CancelButtonDraggableListBoxesAndTitles)
{
    ControlGroup g;
    g.path = "Panel";
    g.name = "box";
    g.title = "A box";
    DialogControl& cancel = ctrl_button(g, "Cancel", 'c', {}, nullptr, {});
    cancel.cancel_button = true;
    ctrl_draglist(g, "Order:", 'o', "h", nullptr, {});
    Laid l = lay(g);
    // The box takes 100; Cancel is 2 and uses no number; the list 101..104.
    EXPECT_EQ(by_id(l, 2).text, "&Cancel");
    const LaidElement& list = by_id(l, 102);
    const LaidElement& up = by_id(l, 103);
    EXPECT_EQ(list.h, 43);
    EXPECT_EQ(up.y - list.y, 6);
    EXPECT_EQ(by_id(l, 104).y - up.y, 17);
    EXPECT_EQ(l.next, 105);
    const LaidElement& box = by_id(l, 100);
    EXPECT_EQ(box.kind, ElementKind::group_box);
    EXPECT_EQ(box.y, 0);
    // Box: 8 title + 4, button 17, label 9, list block 43 + 3, then 1.
    EXPECT_EQ(box.h, 12 + 17 + 9 + 46 + 1);
    // The box is 85 high, and the next group starts 4 below it.
    EXPECT_EQ(l.l.y, box.h + 4);
    // The inner width is 221 less 7 on either side, 207. The inset is 210 * 5 / 100 = 10 in whole
    // numbers, so the list starts at 20.
    EXPECT_EQ(list.x, 3 + 7 + (207 + 3) * 5 / 100 + 3 - 3);
}

TEST(DialogLayout, LabelsAndWrapping)
{
    // The first match is marked, whatever its case, and a literal ampersand is doubled so that it
    // is not taken as a shortcut mark.
    EXPECT_EQ(escape_label("Saved Sessions", 'e'), "Sav&ed Sessions");
    EXPECT_EQ(escape_label("Fish & Chips", 'c'), "Fish && &Chips");
    EXPECT_EQ(escape_label("Plain", 0), "Plain");
    // At 4 units a character, 28 units hold exactly the seven characters of "one two"; the space
    // at the break is dropped.
    EXPECT_EQ(wrap_label("one two three", 28, kMeasure), (std::vector<std::string>{"one two", "three"}));
    // Narrower than one character: still a character a line.
    EXPECT_EQ(wrap_label("abc", 1, kMeasure), (std::vector<std::string>{"a", "b", "c"}));
    // Three characters fit, so the long word is cut into pieces. Its tail "gh" cannot share a line
    // with "ij", as the two need five.
    EXPECT_EQ(wrap_label("abcdefgh ij", 12, kMeasure), (std::vector<std::string>{"abc", "def", "gh", "ij"}));
}
