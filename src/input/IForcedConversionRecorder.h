#pragma once

#include <memory>
#include <string>

namespace tolvin {

// What the typed-word tracker needs of the learning service (SmartDictionaryService): being told
// of a word the user converted to the other layout with the layout-switch hotkey. Called with
// the tracker's token lock held, so it must not call back into the tracker.
class IForcedConversionRecorder
{
public:
    virtual ~IForcedConversionRecorder() = default;
    virtual void recordForcedConversion(const std::string& word) = 0;
};

// Binds any service with a recordForcedConversion(const std::string&) operation, kept alive by
// the binding. The composition root binds SmartDictionaryService this way:
//   tracker.setSmartDictionaryService(bindForcedConversionRecorder(smartDictionary));
template <typename Service>
std::shared_ptr<IForcedConversionRecorder>
bindForcedConversionRecorder(std::shared_ptr<Service> service)
{
    class Binding final : public IForcedConversionRecorder
    {
    public:
        explicit Binding(std::shared_ptr<Service> bound) : m_service(std::move(bound)) {}
        void recordForcedConversion(const std::string& word) override
        {
            m_service->recordForcedConversion(word);
        }

    private:
        std::shared_ptr<Service> m_service;
    };
    if (!service)
        return nullptr;
    return std::make_shared<Binding>(std::move(service));
}

} // namespace tolvin
