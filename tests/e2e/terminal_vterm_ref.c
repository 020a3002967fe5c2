/* Reference screen for the terminal comparison test: feeds a byte stream
 * to an independent emulator library and prints the visible rows in the
 * same form as vireo-replay (UTF-8, trailing blanks trimmed, and with
 * --attrs the runs of non-default attributes). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vterm.h>

/* Appends one code point as one to four bytes and moves the caller's pointer past them. No
   terminator is written and no room is checked, so the caller sizes the buffer. U+20AC takes the
   three-byte branch and becomes E2 82 AC. */
static void put_utf8(char** p, uint32_t c)
{
    char* o = *p;
    if (c < 0x80) {
        *o++ = (char)c;
    } else if (c < 0x800) {
        *o++ = (char)(0xC0 | c >> 6);
        *o++ = (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *o++ = (char)(0xE0 | c >> 12);
        *o++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *o++ = (char)(0x80 | (c & 0x3F));
    } else {
        *o++ = (char)(0xF0 | c >> 18);
        *o++ = (char)(0x80 | ((c >> 12) & 0x3F));
        *o++ = (char)(0x80 | ((c >> 6) & 0x3F));
        *o++ = (char)(0x80 | (c & 0x3F));
    }
    *p = o;
}

static void colour_text(char* out, const VTermColor* c, int fg)
{
    /* Default has to be tested first: it is a flag beside the colour's indexed or RGB type, so a
       default colour would otherwise print as a number or hex value. */
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(c) : VTERM_COLOR_IS_DEFAULT_BG(c))
        strcpy(out, "d");
    else if (VTERM_COLOR_IS_INDEXED(c))
        sprintf(out, "%d", c->indexed.idx);
    else
        sprintf(out, "#%02x%02x%02x", c->rgb.red, c->rgb.green, c->rgb.blue);
}

/* The flag letters go in a fixed order, so equal attributes give equal strings and main can find
   run edges with strcmp. Bold in palette colour 1 on the default background gives "1,d,b"; a plain
   cell gives "d,d". */
static void attr_key(const VTermScreenCell* cell, char* out)
{
    char fg[16], bg[16], flags[8];
    int n = 0;
    colour_text(fg, &cell->fg, 1);
    colour_text(bg, &cell->bg, 0);
    if (cell->attrs.bold)
        flags[n++] = 'b';
    if (cell->attrs.underline)
        flags[n++] = 'u';
    if (cell->attrs.reverse)
        flags[n++] = 'r';
    if (cell->attrs.blink)
        flags[n++] = 'k';
    flags[n] = 0;
    sprintf(out, "%s,%s%s%s", fg, bg, n ? "," : "", flags);
}

int main(int argc, char** argv)
{
    int attrs = 0, nargs = 0, rows = 24, cols = 80;
    const char* args[3];
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--attrs"))
            attrs = 1;
        else if (nargs < 3)
            args[nargs++] = argv[i];
    }
    if (nargs != 1 && nargs != 3) {
        fprintf(stderr, "usage: terminal_vterm_ref FILE [COLUMNS ROWS] [--attrs]\n");
        return 2;
    }
    if (nargs == 3) {
        /* The command line gives columns before rows, the reverse of vterm_new's argument order. */
        cols = atoi(args[1]);
        rows = atoi(args[2]);
    }
    FILE* f = fopen(args[0], "rb");
    if (!f) {
        perror(args[0]);
        return 1;
    }
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    char buf[65536];
    size_t n;
    /* The parser keeps its state between writes, so an escape sequence or UTF-8 character cut at
       the buffer's end carries on with the next chunk. */
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        vterm_input_write(vt, buf, n);
    fclose(f);

    char* line = malloc((size_t)cols * 40 + 16);
    for (int y = 0; y < rows; y++) {
        /* keep marks the end of the last non-blank cell; cutting the line there trims trailing
           blanks but leaves inner gaps. */
        char *p = line, *keep = line;
        for (int x = 0; x < cols; x++) {
            VTermScreenCell cell;
            VTermPos pos = {y, x};
            vterm_screen_get_cell(screen, pos, &cell);
            if (cell.chars[0] == (uint32_t)-1)
                continue; /* right half of a wide character */
            if (cell.chars[0] == 0) {
                *p++ = ' ';
                continue;
            }
            for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; k++)
                put_utf8(&p, cell.chars[k]);
            /* A space carrying a combining mark still counts as text. */
            if (!(cell.chars[0] == ' ' && !cell.chars[1]))
                keep = p;
        }
        *keep = 0;
        printf("%s\n", line);
        if (attrs) {
            char out[8192] = "", key[64], prev[64] = "";
            int start = 0;
            /* The extra pass at x == cols reads no cell; it only closes the run that reaches the
               right edge. */
            for (int x = 0; x <= cols; x++) {
                if (x < cols) {
                    VTermScreenCell cell;
                    VTermPos pos = {y, x};
                    vterm_screen_get_cell(screen, pos, &cell);
                    attr_key(&cell, key);
                }
                if (x == cols || (x > 0 && strcmp(key, prev))) {
                    /* Runs of plain cells are left out. Bold text in columns 3 to 5 of a plain row
                       prints as "3-5:d,d,b", counted from 0 with both ends included. */
                    if (strcmp(prev, "d,d")) {
                        char run[128];
                        snprintf(run, sizeof run, "%s%d-%d:%s", out[0] ? " " : "", start, x - 1, prev);
                        if (strlen(out) + strlen(run) < sizeof out)
                            strcat(out, run);
                    }
                    start = x;
                }
                strcpy(prev, key);
            }
            if (out[0])
                printf("  @ %s\n", out);
        }
    }
    free(line);
    vterm_free(vt);
    return 0;
}
