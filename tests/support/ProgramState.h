#pragma once

// Puts every process-wide value of the program back to what it is when the process starts:
// the run's flags and handoffs (resultShown, progressTarget, transferRunning, transferResult,
// waitingDialogReady), the reply check, the image stamp, the diagnostic channel, the transfer's signal window, and the
// localization values (TranslationSettings, UiFontFace, languageSlots and the loaded table).
// Every rig and test that touches one of them calls this first, so nothing one test leaves
// behind reaches the next.
void ResetProgramState();
