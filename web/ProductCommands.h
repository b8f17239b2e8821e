#pragma once

#include "base/DynamicValue.h"

namespace varno
{
/** The seven product page functions, implemented by the product operations and owned by
    `WebComponent`. Until one is set, these page functions answer null.

    Each command gets the first argument of its page function as the page sent it (a product
    object, an array of them, or a bare product id) and throws std::runtime_error (for example the
    value type's "Value is not an int64") when it cannot act; the bridge then reports
    "JSON: <function>: <text>" to the page as an "unknownError" notification. Message thread only. */
class ProductCommands
{
public:
    virtual ~ProductCommands() = default;

    virtual DynamicValue clientProducts (const DynamicValue& products) = 0;
    virtual void clientDownload (const DynamicValue& product) = 0;
    virtual void clientPause (const DynamicValue& productId) = 0;
    virtual void clientResume (const DynamicValue& productId) = 0;
    virtual void clientCancel (const DynamicValue& productId) = 0;
    virtual void clientVerify (const DynamicValue& product) = 0;
    virtual void clientDelete (const DynamicValue& product) = 0;
};
} // namespace varno
