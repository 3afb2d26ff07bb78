/*
 * Forwards stream requests for this entity to its module's Link, filling in the module address,
 * the entity's command and its index; each call checks bound() first and returns its error
 * unchanged.
 */
#include "Entity.h"
#include "EntityImpl.h"

namespace Halvik {
namespace Zepric {

aErr EntityClass::setStreamEnabled(bool enable) {
  aErr err = bound();
  if (err != aErrNone) return err;
  // STREAM_WILDCARD as the option turns streaming on or off for every option of this entity at
  // once.
  return m_impl->module->getLink()->enableStream(m_impl->module->getModuleAddress(),
                                                 m_impl->command, Link::STREAM_WILDCARD,
                                                 m_impl->index, enable);
}

aErr EntityClass::registerOptionCallback(uint8_t option, bool enable, Link::streamCallback callback,
                                         void* reference) {
  aErr err = bound();
  if (err != aErrNone) return err;
  // Unlike its neighbours this call names one option; the callback and reference go to the link
  // with it.
  return m_impl->module->getLink()->registerStreamCallback(m_impl->module->getModuleAddress(),
                                                           m_impl->command, option, m_impl->index,
                                                           enable, std::move(callback), reference);
}

aErr EntityClass::getStreamStatus(std::map<uint64_t, uint32_t>* status) {
  aErr err = bound();
  if (err != aErrNone) return err;
  // Wildcards for the option and the last argument gather status over all of them for this entity.
  return m_impl->module->getLink()->getStreamStatus(m_impl->module->getModuleAddress(),
                                                    m_impl->command, Link::STREAM_WILDCARD,
                                                    m_impl->index, Link::STREAM_WILDCARD, status);
}

}  // namespace Zepric
}  // namespace Halvik
