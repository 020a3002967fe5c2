/*
 * Places the controls of one group at a time, moving a y position down the dialog. layout_begin
 * gives the starting area; layout_group splits it into column copies, and emit_control lays each
 * control out on a working copy whose new y is written back to the columns it covers. Elements,
 * records and identifiers run on from one group to the next through the caller's variables. With
 * dry_run set, y still moves but no element or record is added.
 */
#include "frontend/logic/dialog_layout.h"

#include <algorithm>
#include <cctype>

// The 6 taken off is 3 at each side: a client width of 300 with an offset and a margin of 10
// leaves 274, and controls run from 13 to 287.
DialogLayout layout_begin(int client_width, int left_offset, int right_margin, int top)
{
    DialogLayout l;
    l.y = top;
    l.width = client_width - 6 - left_offset - right_margin;
    l.x = left_offset;
    return l;
}

// A zero shortcut counts as already marked, so no letter is. The match ignores case, and a
// shortcut that is not in the text marks nothing. "Save & quit" with q becomes "Save && &quit".
std::string escape_label(std::string_view text, char shortcut)
{
    std::string out;
    bool marked = shortcut == 0;
    for (char c : text) {
        if (!marked &&
            std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(shortcut))) {
            out += '&';
            marked = true;
        }
        if (c == '&')
            out += '&';
        out += c;
    }
    return out;
}

std::vector<std::string> wrap_label(const std::string& text, int width, const TextWidth& measure)
{
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < text.size()) {
        // Longest prefix that fits, at least one character.
        size_t n = 1;
        // At width 9 and one unit a character, "one two three" stops at 9 characters, inside the
        // last word.
        while (p + n < text.size() && measure(text.substr(p, n + 1)) <= width)
            ++n;
        if (p + n >= text.size()) {
            lines.push_back(text.substr(p));
            break;
        }
        // text[p + brk] is the first character after the line, so a space just past the end is a
        // break too. In the example 9 steps back to 7, giving "one two".
        size_t brk = n;
        while (brk > 0 && !std::isspace(static_cast<unsigned char>(text[p + brk])))
            --brk;
        // A word wider than the line has no space to break at, so it is cut where it stops
        // fitting.
        if (brk == 0)
            brk = n;
        lines.push_back(text.substr(p, brk));
        p += brk;
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
    }
    // Empty text still gives one line, so its block has a height.
    if (lines.empty())
        lines.emplace_back();
    return lines;
}

namespace {

// x is counted from the area's left edge, while y is used as it stands. Holding l by reference
// lets emit_control move the caller's y.
struct Emitter {
    DialogLayout& l;  // the working copy
    std::vector<LaidElement>& out;
    void add(ElementKind k, int x, int y, int w, int h, std::string text, int id)
    {
        if (l.dry_run)
            return;
        LaidElement e{k, l.x + x, y, w, h, std::move(text), id};
        out.push_back(std::move(e));
    }
    // Null in a dry run, so that flags are not set on an element left by an earlier control.
    LaidElement* last() { return l.dry_run || out.empty() ? nullptr : &out.back(); }
};

// One label line, when there is a label.
void label_line(Emitter& em, const std::string& label, int id, int advance = 9)
{
    // An empty label takes no height, but emit_control still counts its identifier, so the field
    // keeps first + 1.
    if (label.empty())
        return;
    em.add(ElementKind::label, 3, em.l.y, em.l.width, 8, label, id);
    em.l.y += advance;
}

// Elements of one control; returns its identifier count.
int emit_control(Emitter& em, const DialogControl& c, int first, const TextWidth& measure, LaidRecord& rec,
                 int area_width)
{
    DialogLayout& l = em.l;
    int W = l.width;
    std::string label = escape_label(c.label, c.shortcut);
    switch (c.kind) {
    case ControlKind::text: {
        // The raw label is wrapped, so the ampersands doubled below do not count towards the
        // width.
        std::vector<std::string> lines = wrap_label(c.label, W, measure);
        std::string joined;
        for (size_t i = 0; i < lines.size(); ++i) {
            for (char ch : lines[i])
                joined += ch == '&' ? std::string("&&") : std::string(1, ch);
            if (i + 1 < lines.size())
                joined += '\n';
        }
        int n = int(lines.size());
        em.add(ElementKind::text_block, 3, l.y, W, 8 * n, joined, first);
        l.y += 8 * n + 3;
        return 1;
    }
    case ControlKind::edit_box: {
        ElementKind k = c.has_list ? ElementKind::combo : ElementKind::edit;
        // A combo box's height includes its dropped list, so the row still advances by only 15.
        int h = c.has_list ? 120 : 12;
        if (c.percent_width == 100) {
            label_line(em, label, first);
            em.add(k, 3, l.y, W, h, {}, first + 1);
        } else {
            // Label left, field right. With W 197 and 25 percent, e is 150: the label spans 3 to
            // 150 and the field 153 to 200.
            int e = (100 - c.percent_width) * (W + 3) / 100;
            em.add(ElementKind::label, 3, l.y + 2, e - 3, 8, label, first);
            em.add(k, e + 3, l.y, W - e, h, {}, first + 1);
        }
        if (LaidElement* f = em.last())
            f->password = c.password;
        l.y += 15;
        return 2;
    }
    case ControlKind::radio_group: {
        label_line(em, label, first);
        // At least 1, because k is a divisor below.
        int k = std::max(1, c.radio_columns);
        int n = int(c.buttons.size());
        for (int i = 0; i < n; ++i) {
            int j = i % k;
            if (i > 0 && j == 0)
                l.y += k == 1 ? 9 : 11;
            int x = (W + 3) * j / k + 3;
            // A button stops 3 short of the next column, and the last one takes the rest of the
            // row. With W 197 and two columns, three buttons start at 3, 103 and 3, the last being
            // 194 wide.
            int w = i == n - 1 ? W - x : (W + 3) * (j + 1) / k - x;
            const RadioButton& b = c.buttons[size_t(i)];
            // A shortcut on the group switches off those of its buttons.
            em.add(ElementKind::radio, x, l.y, w, 8, escape_label(b.label, c.shortcut ? 0 : b.shortcut), first + 1 + i);
            if (LaidElement* r = em.last())
                r->group_start = i == 0;
        }
        l.y += 11;
        return n + 1;
    }
    case ControlKind::check_box:
        em.add(ElementKind::checkbox, 3, l.y, W, 8, label, first);
        l.y += 11;
        return 1;
    case ControlKind::button:
        em.add(ElementKind::button, 3, l.y, W, 14, label, first);
        if (LaidElement* b = em.last())
            b->default_button = c.default_button;
        l.y += 17;
        return 1;
    case ControlKind::list_box: {
        if (c.draggable) {
            label_line(em, label, first);
            int h = 8 * c.height + 3;
            // 31 is the height of the two buttons, 14 each with 3 between. A height of 5 makes the
            // list 43 high and starts the buttons 6 lower; a shorter list still reserves 31.
            int block = std::max(h, 31);
            int by = l.y + (h > 31 ? (h - 31) / 2 : 0);
            int p1 = (W + 3) * 5 / 100 + 3, q1 = (W + 3) * 80 / 100;
            int p2 = (W + 3) * 80 / 100 + 3, q2 = W + 3;
            em.add(ElementKind::draglist, p1, l.y, q1 - p1, h, {}, first + 1);
            em.add(ElementKind::button, p2, by, q2 - p2, 14, "&Up", first + 2);
            em.add(ElementKind::button, p2, by + 17, q2 - p2, 14, "&Down", first + 3);
            l.y += block + 3;
        } else if (c.height > 0) {
            label_line(em, label, first);
            em.add(ElementKind::listbox, 3, l.y, W, 8 * c.height + 3, {}, first + 1);
            if (LaidElement* e = em.last())
                e->multi_select = c.multi_select;
            l.y += 8 * c.height + 6;
        } else if (c.percent_width == 100) {
            label_line(em, label, first, 8);
            em.add(ElementKind::droplist, 3, l.y, W, 48, {}, first + 1);
            l.y += 15;
        } else {
            int e = (100 - c.percent_width) * (W + 3) / 100;
            em.add(ElementKind::label, 3, l.y + 2, e - 3, 8, label, first);
            em.add(ElementKind::droplist, e + 3, l.y, W - e, 48, {}, first + 1);
            l.y += 15;
        }
        if (c.list_columns.size() > 1) {
            // Both factors are percentages, hence the 10000. An area of 200 at 100 percent with
            // columns of 30 and 70 gets one stop, at 60; the last column needs none.
            int S = area_width * c.percent_width;
            int sum = 0;
            for (size_t k = 0; k + 1 < c.list_columns.size(); ++k) {
                sum += c.list_columns[k];
                rec.tabstops.push_back(S * sum / 10000);
            }
        }
        return c.draggable ? 4 : 2;
    }
    case ControlKind::file_selector: {
        label_line(em, label, first);
        // The field gets three quarters of the row and the button the rest: with W 197 they start
        // at 3 and 153.
        em.add(ElementKind::edit, 3, l.y + 1, (W + 3) * 3 / 4 - 3, 12, {}, first + 1);
        int b = (W + 3) * 3 / 4 + 3;
        em.add(ElementKind::button, b, l.y, W + 3 - b, 14, "Bro&wse...", first + 2);
        l.y += 17;
        return 3;
    }
    case ControlKind::font_selector: {
        em.add(ElementKind::text_block, 3, l.y, W, 8, label, first);
        l.y += 11;
        em.add(ElementKind::label, 3, l.y + 3, (W + 3) * 3 / 4 - 3, 8, {}, first + 1);
        int b = (W + 3) * 3 / 4 + 3;
        em.add(ElementKind::button, b, l.y, W + 3 - b, 14, "Change...", first + 2);
        l.y += 17;
        return 3;
    }
    default:
        // Other kinds take no space and no identifiers.
        return 0;
    }
}

}  // namespace

void layout_group(DialogLayout& layout, const ControlGroup& group, int& next_id, const TextWidth& measure,
                  std::vector<LaidElement>& elements, std::vector<LaidRecord>& records)
{
    bool boxed = !group.name.empty();
    int box_top = 0, box_id = 0;
    if (boxed) {
        // The contents start 12 below the box's top when it has a title and 8 below when it has
        // none.
        box_top = layout.y;
        if (!group.title.empty())
            layout.y += 8;
        else
            box_top -= 4;
        layout.y += 4;
        layout.width -= 14;
        layout.x += 7;
        // Numbered ahead of its controls, though the box is added after them, once its height is
        // known.
        box_id = next_id++;
    } else if (!group.title.empty() && !group.path.empty()) {
        int id = next_id++;
        if (!layout.dry_run) {
            elements.push_back({ElementKind::title_bar, layout.x + 3, layout.y, layout.width, 12, {}, id});
            LaidRecord r;
            r.first = id;
            r.count = 1;
            r.title = group.title;
            records.push_back(r);
        }
        layout.y += 15;
    }

    std::vector<DialogLayout> cols(1, layout);
    for (const auto& cp : group.controls) {
        const DialogControl& c = *cp;
        if (c.kind == ControlKind::columns) {
            // A columns control splits a single column or, whatever its count, ends a split
            // already in force. Going from one split to another therefore takes one control to
            // close the first and one to open the next.
            if (cols.size() == 1) {
                if (c.column_count <= 1)
                    continue;
                DialogLayout base = cols[0];
                cols.assign(size_t(c.column_count), base);
                int a = 0;
                for (int j = 0; j < c.column_count; ++j) {
                    // Edges come from running sums of the percentages. A width of 197 split 50 and
                    // 50 gives two columns 97 wide that start 100 apart.
                    int b = a + c.column_widths[size_t(j)];
                    int left = (base.width + 3) * a / 100 + base.x;
                    int right = (base.width + 3) * b / 100 + base.x;
                    cols[size_t(j)].x = left;
                    cols[size_t(j)].width = right - left - 3;
                    a = b;
                }
            } else {
                // After a split, the single column resumes below the longest one.
                int y = 0;
                for (const DialogLayout& col : cols)
                    y = std::max(y, col.y);
                DialogLayout fresh = layout;
                fresh.y = y;
                cols.assign(1, fresh);
            }
            continue;
        }
        if (c.kind == ControlKind::tab_delay)
            continue;
        // Start and span are cut to the columns there are, so a control meant for the second
        // column still has a place when there is only one.
        int s = std::min(c.start_column(), int(cols.size()) - 1);
        int n = std::min(c.column_span(), int(cols.size()) - s);
        DialogLayout work = cols[size_t(s)];
        const DialogLayout& last = cols[size_t(s + n - 1)];
        work.width = last.x + last.width - work.x;
        // Starting at the lowest y of the covered columns keeps the control clear of what is
        // already in them.
        for (int j = s; j < s + n; ++j)
            work.y = std::max(work.y, cols[size_t(j)].y);
        Emitter em{work, elements};
        LaidRecord rec;
        rec.control = &c;
        // The cancel button's identifier is fixed, so next_id does not move for it.
        bool cancel = c.kind == ControlKind::button && c.cancel_button;
        int first = cancel ? CANCEL_BUTTON_ID : next_id;
        rec.first = first;
        rec.count = emit_control(em, c, first, measure, rec, layout.width);
        if (!work.dry_run) {
            records.push_back(rec);
            if (!cancel)
                next_id += rec.count;
        }
        for (int j = s; j < s + n; ++j)
            cols[size_t(j)].y = work.y;
    }
    int y = 0;
    for (const DialogLayout& col : cols)
        y = std::max(y, col.y);
    layout.y = y;
    if (boxed) {
        // Undoes the inset so the next group gets the full width. A titled box at y 10 around one
        // check box has contents from 22 to 33, is 24 high and leaves y at 38.
        layout.x -= 7;
        layout.width += 14;
        layout.y += 1;
        if (!layout.dry_run) {
            elements.push_back(
                {ElementKind::group_box, layout.x + 3, box_top, layout.width, layout.y - box_top, group.title, box_id});
            LaidRecord r;
            r.first = box_id;
            r.count = 1;
            records.push_back(r);
        }
        layout.y += 4;
    }
}
