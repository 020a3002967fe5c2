// Raw print jobs for the terminal's printer output, and the names of the
// printers the system offers for the settings dialog.
#include <windows.h>
#include <winspool.h>

#include <vector>

#include "frontend/frontend.h"

void* frontend_open_print_job(const char* printer)
{
    HANDLE h = nullptr;
    if (!printer || !*printer || !OpenPrinterA(const_cast<char*>(printer), &h, nullptr))
        return nullptr;
    std::string name = frontend_caption("%s remote printer output");
    DOC_INFO_1A doc = {};
    doc.pDocName = name.data();
    // RAW: the bytes go to the printer as the host sent them.
    doc.pDatatype = const_cast<char*>("RAW");
    if (!StartDocPrinterA(h, 1, reinterpret_cast<BYTE*>(&doc))) {
        ClosePrinter(h);
        return nullptr;
    }
    if (!StartPagePrinter(h)) {
        EndDocPrinter(h);
        ClosePrinter(h);
        return nullptr;
    }
    return h;
}

void frontend_write_print_job(void* job, const void* data, size_t len)
{
    auto* p = static_cast<const BYTE*>(data);
    while (job && len > 0) {
        DWORD written = 0;
        DWORD n = len > 0x10000 ? 0x10000 : DWORD(len);
        if (!WritePrinter(job, const_cast<BYTE*>(p), n, &written) || written == 0)
            return;  // a printer that takes nothing more loses the rest
        p += written;
        len -= written;
    }
}

void frontend_close_print_job(void* job)
{
    if (!job)
        return;
    EndPagePrinter(job);
    EndDocPrinter(job);
    ClosePrinter(job);
}

std::vector<std::string> frontend_printer_names()
{
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    std::vector<BYTE> buf(4096);
    DWORD needed = 0, count = 0;
    // The list may grow between the two calls: try a few times.
    for (int tries = 0; tries < 4; tries++) {
        if (EnumPrintersA(flags, nullptr, 4, buf.data(), DWORD(buf.size()), &needed, &count))
            break;
        count = 0;
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buf.size())
            return {};
        buf.resize(needed);
    }
    std::vector<std::string> names;
    auto* info = reinterpret_cast<const PRINTER_INFO_4A*>(buf.data());
    for (DWORD i = 0; i < count; i++)
        if (info[i].pPrinterName)
            names.emplace_back(info[i].pPrinterName);
    return names;
}
