#pragma once

// Halvorn's entry routine with its form-creating step passed in, so that tests can drive
// start-up failures; the program passes the step that creates Form1.
//
// Initialises the application, runs CreateForms, runs the message loop. A platform
// Exception escaping these is shown in the error box; any other exception is shown as an
// Exception with empty text. Returns 0 in every case.
int HalvornMain(void (*CreateForms)());
