#pragma once
// The audit of program starts: one event object of the outside event library
// per entry of the hook table, each adding an audit event with the program's
// path.
extern "C" {

// 1 when every object was made; 0 when one could not be (the walk stops).
int AuditHookQuenEvent(void);
// Destroys the objects made; 1.
int AuditUnhookQuenEvent(void);
}
