// The console program's link to the PC/SC client library, made on first use: `totp`, help
// and usage errors never load it, which spares them a good part of their start-up time.
// Linked into the program itself, so these definitions are the ones the token library calls.

#include <dlfcn.h>
#include <winscard.h>

namespace {

void* pcsc_library() {
    static void* const library = ::dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
    return library;
}

template <typename Function>
Function resolve(const char* name) {
    void* library = pcsc_library();
    return library ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
}

}  // namespace

// What the library's SCARD_PCI_* point at: protocol and header length, read by value.
extern "C" {
const SCARD_IO_REQUEST g_rgSCardT0Pci{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci{SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

// Without the client library there is no way to the PC/SC service.
#define PAVON7_FORWARD(name, parameters, arguments)                                 \
    extern "C" LONG name parameters {                                               \
        static const auto function = resolve<decltype(&::name)>(#name);             \
        return function != nullptr ? function arguments : LONG{SCARD_E_NO_SERVICE}; \
    }

PAVON7_FORWARD(SCardEstablishContext,
               (DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context),
               (scope, reserved1, reserved2, context))
PAVON7_FORWARD(SCardReleaseContext, (SCARDCONTEXT context), (context))
PAVON7_FORWARD(SCardListReaders,
               (SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD length),
               (context, groups, readers, length))
PAVON7_FORWARD(SCardGetStatusChange,
               (SCARDCONTEXT context, DWORD timeout, SCARD_READERSTATE* states, DWORD count),
               (context, timeout, states, count))
PAVON7_FORWARD(SCardCancel, (SCARDCONTEXT context), (context))
PAVON7_FORWARD(SCardConnect,
               (SCARDCONTEXT context, LPCSTR reader, DWORD share, DWORD protocols,
                LPSCARDHANDLE card, LPDWORD active),
               (context, reader, share, protocols, card, active))
PAVON7_FORWARD(SCardDisconnect, (SCARDHANDLE card, DWORD disposition), (card, disposition))
PAVON7_FORWARD(SCardBeginTransaction, (SCARDHANDLE card), (card))
PAVON7_FORWARD(SCardEndTransaction, (SCARDHANDLE card, DWORD disposition), (card, disposition))
PAVON7_FORWARD(SCardTransmit,
               (SCARDHANDLE card, const SCARD_IO_REQUEST* send_pci, LPCBYTE send, DWORD send_length,
                SCARD_IO_REQUEST* receive_pci, LPBYTE receive, LPDWORD receive_length),
               (card, send_pci, send, send_length, receive_pci, receive, receive_length))
