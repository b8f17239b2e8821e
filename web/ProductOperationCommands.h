#pragma once

#include "products/ProductOperations.h"
#include "web/ProductCommands.h"

namespace varno
{
/** The product page functions carried out by the product operations: each passes the page's first
    argument on as it came and lets the operations' errors reach the bridge's guard. Message thread
    only; the operations must outlive this object. */
class ProductOperationCommands : public ProductCommands
{
public:
    explicit ProductOperationCommands (products::ProductOperations& productOperations) : operations (productOperations)
    {}

    DynamicValue clientProducts (const DynamicValue& products) override
    {
        return operations.clientProducts (products.getVar());
    }
    void clientDownload (const DynamicValue& product) override { operations.clientDownload (product.getVar()); }
    void clientPause (const DynamicValue& productId) override { operations.clientPause (productId.getVar()); }
    void clientResume (const DynamicValue& productId) override { operations.clientResume (productId.getVar()); }
    void clientCancel (const DynamicValue& productId) override { operations.clientCancel (productId.getVar()); }
    void clientVerify (const DynamicValue& product) override { operations.clientVerify (product.getVar()); }
    void clientDelete (const DynamicValue& product) override { operations.clientDelete (product.getVar()); }

private:
    products::ProductOperations& operations;
};
} // namespace varno
