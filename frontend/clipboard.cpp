// The system clipboard: copied text goes there as Unicode and as ANSI
// text, and as RTF with PasteRTF; paste reads the Unicode text, or the
// ANSI text converted.
#include <cstring>

#include "frontend/draw.h"
#include "frontend/frontend.h"
#include "frontend/logic/clipboard_rtf.h"

namespace {

// A movable global block holding bytes, for the clipboard to own.
HGLOBAL global_copy(const void* data, size_t bytes)
{
    // The clipboard requires movable memory. Until a block is handed to SetClipboardData it
    // belongs to the caller, who must free it; null means that nothing was allocated or kept.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes);
    if (!h)
        return nullptr;
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        return nullptr;
    }
    std::memcpy(p, data, bytes);
    GlobalUnlock(h);
    return h;
}

// Units before the first terminator, never past the end of the block.
size_t bounded_length(const wchar_t* p, size_t capacity)
{
    size_t n = 0;
    // The bound is tested before the unit is read, so a block without a terminator stops at its
    // end. With capacity 4 and the units a, b, 0, x the result is 2.
    while (n < capacity && p[n])
        n++;
    return n;
}

// Converts between single UTF-16 units and the system's ANSI code page for the RTF writer. A unit
// that yields no bytes becomes "?", and bytes that do not decode to exactly one unit give a zero
// unit.
struct SystemAnsiCodePage : AnsiCodePage {
    std::string encode(char16_t c) const override
    {
        wchar_t w = wchar_t(c);
        char bytes[8];
        int n = WideCharToMultiByte(CP_ACP, 0, &w, 1, bytes, sizeof bytes, nullptr, nullptr);
        return n > 0 ? std::string(bytes, size_t(n)) : std::string("?");
    }
    char16_t decode(std::string_view bytes) const override
    {
        wchar_t w[4];
        int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), w, 4);
        return n == 1 ? char16_t(w[0]) : u'\0';
    }
};

// The style borrows the font name from the configuration, so the configuration must not change
// before clipboard_rtf returns. Of the two bold flags exactly one is set, following the drawer's
// bold mode.
std::string rtf_for(const char16_t* text, const uint32_t* attrs, const DirectColours* colours, size_t len)
{
    FrontEndState& fe = frontend_state();
    const TerminalDrawer& drawer = frontend_drawer();
    RtfStyle style;
    style.font_face = fe.config.Font.face.c_str();
    style.font_height = fe.config.Font.height;
    style.bold_as_colour = drawer.bold_mode() == BoldMode::Colours;
    style.bold_by_font = drawer.bold_mode() != BoldMode::Colours;
    return clipboard_rtf(std::u16string_view(text, len), attrs, colours, drawer.palette(), style, SystemAnsiCodePage());
}

}  // namespace

// The text needs no terminator, as len gives its length. The attributes and colours matter for RTF
// alone.
void frontend_store_clipboard_text(const char16_t* text, const uint32_t* attrs, const DirectColours* colours,
                                   size_t len, bool must_deselect)
{
    FrontEndState& fe = frontend_state();
    if (!fe.window)
        return;
    std::wstring wide(reinterpret_cast<const wchar_t*>(text), len);
    // Passing size() + 1 converts the terminator as well, so ansi_len counts it: "abc" in a
    // single-byte code page gives 4. If the conversion fails, ansi is a lone zero byte and the
    // block holds an empty string.
    int ansi_len = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), int(wide.size()) + 1, nullptr, 0, nullptr, nullptr);
    std::string ansi(size_t(ansi_len > 0 ? ansi_len : 1), '\0');
    if (ansi_len > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), int(wide.size()) + 1, ansi.data(), ansi_len, nullptr, nullptr);

    HGLOBAL wide_block = global_copy(wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    HGLOBAL ansi_block = global_copy(ansi.data(), ansi.size());
    HGLOBAL rtf_block = nullptr;
    if (fe.config.PasteRTF) {
        std::string rtf = rtf_for(text, attrs, colours, len);
        rtf_block = global_copy(rtf.data(), rtf.size());
    }
    // Emptying the clipboard takes it from its owner, which may be this
    // window: that loss must not clear the selection just copied.
    fe.ignore_clipboard_loss = !must_deselect;
    // Both plain formats must exist before the clipboard is opened, so a failed allocation leaves
    // its old contents in place. A missing RTF block does not stop the other two.
    if (wide_block && ansi_block && OpenClipboard(fe.window)) {
        // Emptying also makes this window the owner, which has to happen before data is placed.
        EmptyClipboard();
        SetClipboardData(CF_UNICODETEXT, wide_block);
        SetClipboardData(CF_TEXT, ansi_block);
        if (rtf_block) {
            SetClipboardData(RegisterClipboardFormatA("Rich Text Format"), rtf_block);
            // The clipboard now owns the block; clearing the handle keeps the cleanup below from
            // freeing it.
            rtf_block = nullptr;
        }
        CloseClipboard();
    } else {
        if (wide_block)
            GlobalFree(wide_block);
        if (ansi_block)
            GlobalFree(ansi_block);
    }
    if (rtf_block)
        GlobalFree(rtf_block);
    // Lowered again on every path that raised it, so a later loss to another program clears the
    // selection.
    fe.ignore_clipboard_loss = false;
}

// Returns true when a text block could be read, even if it was empty; on false, out is empty.
bool frontend_fetch_clipboard_text(std::u16string& out)
{
    FrontEndState& fe = frontend_state();
    out.clear();
    if (!OpenClipboard(fe.window))
        return false;
    bool found = false;
    // The handle stays the clipboard's property, so it is never freed here, and its text must be
    // copied before CloseClipboard.
    if (HGLOBAL h = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
            // GlobalSize counts bytes, so it is divided to give whole units: 10 bytes allow at
            // most 5.
            size_t n = bounded_length(p, GlobalSize(h) / sizeof(wchar_t));
            out.assign(reinterpret_cast<const char16_t*>(p), n);
            GlobalUnlock(h);
            found = true;
        }
    } else if (HGLOBAL h = GetClipboardData(CF_TEXT)) {
        if (auto* p = static_cast<const char*>(GlobalLock(h))) {
            size_t n = strnlen(p, GlobalSize(h));
            // MultiByteToWideChar treats a length of zero as an error, so empty text skips both
            // calls and gives an empty string.
            int wide_len = n ? MultiByteToWideChar(CP_ACP, 0, p, int(n), nullptr, 0) : 0;
            std::wstring wide(size_t(wide_len), L'\0');
            if (wide_len > 0)
                MultiByteToWideChar(CP_ACP, 0, p, int(n), wide.data(), wide_len);
            out.assign(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
            GlobalUnlock(h);
            found = true;
        }
    }
    CloseClipboard();
    return found;
}

// Drops the selection unless frontend_store_clipboard_text has raised the flag around its own
// emptying. The flag is lowered here too, so it excuses a single loss.
void frontend_clipboard_lost()
{
    FrontEndState& fe = frontend_state();
    if (!fe.ignore_clipboard_loss && fe.terminal)
        terminal_deselect(fe.terminal.get());
    fe.ignore_clipboard_loss = false;
}

void frontend_paste()
{
    if (TerminalEmulator* t = frontend_state().terminal.get())
        terminal_paste_from_clipboard(t);
}
