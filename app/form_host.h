#pragma once

#include <windows.h>

#include <exception>

namespace ostrevel::app {

class TForm;

// What a form needs of the program that holds it: the window that owns the
// forms that have no other owner, the list of forms whose keyboard
// navigation it runs, and the report of an exception that escapes a handler.
class FormHost {
public:
    virtual HWND Handle() const = 0;
    virtual void Remember(TForm& form) = 0;
    virtual void Forget(TForm& form) = 0;
    virtual bool IsMainForm(const TForm& form) const = 0;
    virtual void HandleException(const std::exception& error) = 0;

protected:
    ~FormHost() = default;
};

}  // namespace ostrevel::app
