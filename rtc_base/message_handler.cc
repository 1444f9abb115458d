/*
 * A handler's destructor removes its queued messages from every registered queue.
 */
#include "rtc_base/message_handler.h"

#include "rtc_base/message_queue.h"

namespace rtc {

MessageHandler::~MessageHandler() { MessageQueueRegistry::ClearHandler(this); }

}  // namespace rtc
