#pragma once

namespace Vantorel
{
	/// The base of a stream's controller: the object through which a user operates one stream
	/// (its panel). Streams name their default controller through
	/// `Stream::createDefaultStreamController`; the algorithm layer builds the controllers
	/// themselves on this base.
	class StreamControllerBase
	{
	public:
		virtual ~StreamControllerBase() = default;
	};
}
