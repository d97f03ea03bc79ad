/*
 * Maps modal result names to their values in one table, built on the first call and shared
 * afterwards.
 */
#include "ModalResults.h"

#include <platform/Forms.h>

const TIdentMap& ModalResultIdents()
{
    static const TIdentMap Idents = {{"mrNone", mrNone}, {"mrOk", mrOk}, {"mrCancel", mrCancel},
        {"mrAbort", mrAbort}, {"mrRetry", mrRetry}, {"mrIgnore", mrIgnore}, {"mrYes", mrYes}, {"mrNo", mrNo},
        {"mrAll", mrAll}, {"mrNoToAll", mrNoToAll}, {"mrYesToAll", mrYesToAll}};
    return Idents;
}
