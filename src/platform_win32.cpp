#include "dvemu_import_types.h"
#include "platform.h"
#include "win32_seh.h"

// A frame that runs its clean-up when an exception unwinds past it, and
// declines every exception: in the first pass it does nothing, so a host's
// filter still sees what the clean-up will release.
struct CleanupFrame {
    SehFrame frame;
    void (*cleanup)(void *);
    void *context;
};

static EXCEPTION_DISPOSITION __cdecl CleanupHandler(EXCEPTION_RECORD *record, void *frame, CONTEXT *, void *)
{
    if (SehUnwinding(record)) {
        CleanupFrame *self = static_cast<CleanupFrame *>(frame);
        self->cleanup(self->context);
    }
    return ExceptionContinueSearch;
}

void CallWithCleanup(void (*call)(void *), void (*cleanup)(void *), void *context)
{
    CleanupFrame self;
    self.frame.handler = CleanupHandler;
    self.frame.next = SehHead();
    self.cleanup = cleanup;
    self.context = context;
    SehSetHead(&self.frame);
    call(context);
    SehSetHead(self.frame.next);
}

static bool AcceptAny(const EXCEPTION_RECORD *, void *)
{
    return true;
}

bool CallCatchingAnyFailure(void (*call)(void *), void *context)
{
    return SehCatch(call, context, AcceptAny, nullptr);
}

static void RaiseWithMessage(void *context)
{
    Text *message = static_cast<Text *>(context);
    ULONG_PTR params[VEMU_PLUGIN_ERROR_PARAMS] = {reinterpret_cast<ULONG_PTR>(message->bytes),
                                                  static_cast<ULONG_PTR>(message->length)};
    RaiseException(VEMU_PLUGIN_ERROR_CODE, EXCEPTION_NONCONTINUABLE, VEMU_PLUGIN_ERROR_PARAMS, params);
}

static void ReleaseMessage(void *context)
{
    TextRelease(static_cast<Text *>(context));
}

// The message stays in the raising frame through the host's filters and is
// released when the host unwinds past it.
void RaisePluginError(Text *message)
{
    CallWithCleanup(RaiseWithMessage, ReleaseMessage, message);
    __builtin_unreachable();
}

void RaiseOutOfMemory()
{
    RaiseException(STATUS_NO_MEMORY, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    __builtin_unreachable();
}
