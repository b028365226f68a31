// The task list and the work-slot list.
#include "client/mainwindow/mainframe.h"

void WQorncMyFramemain::MainFrame_ShowTaskList(int) {}

void WQorncMyFramemain::MainFrame_UpdateTaskRow(int32_t) {}

void WQorncMyFramemain::MainFrame_UpdateThreadRow(int, int, int32_t) {}
