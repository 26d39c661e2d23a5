/*
 * Hands the message to the base class and stores the code.
 */
#include "QuenloBase.h"

ExceptionWithErrorCode::ExceptionWithErrorCode(const std::string& AMsg, int32_t AErrorCode)
    : Exception(AMsg), FErrorCode(AErrorCode) {}
